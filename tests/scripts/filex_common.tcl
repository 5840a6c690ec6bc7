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

# The largest difference between the interatomic distances of two coordinate lists of one atom
# order; 1e9 when the atom counts differ.
proc distanceDifference {a b} {
    if {[llength $a] != [llength $b]} {return 1e9}
    set worst 0.0
    set n [llength $a]
    for {set i 0} {$i < $n} {incr i} {
        for {set j [expr {$i + 1}]} {$j < $n} {incr j} {
            set da [pointDistance [lindex $a $i] [lindex $a $j]]
            set db [pointDistance [lindex $b $i] [lindex $b $j]]
            set worst [expr {max($worst, abs($da - $db))}]
        }
    }
    return $worst
}

proc pointDistance {p q} {
    lassign $p x1 y1 z1
    lassign $q x2 y2 z2
    return [expr {sqrt(($x1 - $x2) ** 2 + ($y1 - $y2) ** 2 + ($z1 - $z2) ** 2)}]
}
