# Reads every CML file of the shared peer data (Open Babel's cmltest and test set, the CDK file,
# Debian's chemical-structures and Avogadro tarballs) with the CML module and with Open Babel and
# compares the formula of each record. Differences are listed by the file's dialect.
#   ensgate -f bench/cml_peers.tcl [shared-dir]
# Prints one line per differing file and a summary; exit status 0.
set shared [expr {[llength $argv] ? [lindex $argv 0] : [file normalize [file join [file dirname [info script]] .. .. shared]]}]
set peers [file join $shared data peers]
set tmp [file join /tmp cmlpeers[pid]]
file mkdir $tmp
exec tar xzf [file join $peers debian chemical-structures-data chemical-structures-cml.tar.gz] -C $tmp
exec tar xzf [file join $peers debian libavogadro-data avogadro2-molecules-cml.tar.gz] -C $tmp

set files {}
foreach pattern {openbabel/files/*.cml openbabel/cmltest/*.cml openbabel/cmltest/*.xml openbabel-test-set/original/*.cml
    openbabel-test-set/others/*.cml openbabel-test-set/others/*.xml jcamp-dx/kekule-iupac/*.cml
    cdk/storage/io/src/test/resources/org/openscience/cdk/io/*.cml} {
    lappend files {*}[lsort [glob -nocomplain [file join $peers $pattern]]]
}
lappend files {*}[lsort [split [exec find $tmp -name *.cml] \n]]

proc dialect {path} {
    set f [open $path]
    set t [read $f 20000]
    close $f
    if {[regexp {<MOL[ >]} $t]} {return "early MOL"}
    if {[regexp {builtin=} $t]} {return "CML1 builtin"}
    if {[regexp {<atomArray[^>]*(atomID|elementType)=} $t]} {return "CML2 attribute arrays"}
    if {[regexp {<atom } $t]} {return "CML2 atoms"}
    return "other"
}

filex load cml
set same 0
set differ 0
array set bydialect {}
foreach path $files {
    set ours {}
    if {![catch {molfile open $path r cml} fh]} {
        molfile set $fh hydrogens add
        while {![catch {molfile read $fh} e] && $e ne ""} {
            lappend ours [ens get $e E_FORMULA]
            ens delete $e
        }
        molfile close $fh
    }
    set theirs {}
    catch {exec obabel -icml $path -otxt --append formula 2>/dev/null} out
    foreach line [split $out \n] {
        if {[string trim $line] eq ""} continue
        # E_FORMULA carries no charge
        regsub {[+-][0-9]*$} [lindex $line end] {} f
        lappend theirs $f
    }
    set d [dialect $path]
    if {$ours eq $theirs} {
        incr same
    } else {
        incr differ
        lappend bydialect($d) [list [string map [list $peers/ {} $tmp/ {}] $path] $ours $theirs]
    }
}
foreach d [lsort [array names bydialect]] {
    puts "== $d: [llength $bydialect($d)] files differ"
    foreach r $bydialect($d) {puts "  [lindex $r 0]: ours {[lindex $r 1]} Open Babel {[lindex $r 2]}"}
}
puts "files: [llength $files], same formulas: $same, different: $differ"
file delete -force $tmp
