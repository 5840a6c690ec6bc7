# Helpers of the format-module tests: error texts, scratch directories and whole-file access.
proc err {script} {
    if {[catch {uplevel 1 $script} msg]} {return $msg}
    return "no error: $msg"
}

# A fresh scratch directory of this process.
proc scratch {tag} {
    set d [file join [temporaryDirectory] ${tag}_[pid]]
    file delete -force $d
    file mkdir $d
    return $d
}

proc slurp {path} {
    set f [open $path]
    fconfigure $f -translation binary
    set t [read $f]
    close $f
    return $t
}

proc spit {path text} {
    set f [open $path w]
    fconfigure $f -translation binary
    puts -nonewline $f $text
    close $f
}
