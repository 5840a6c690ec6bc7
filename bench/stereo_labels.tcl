# Prints the label descriptors of every record of the molfiles named on the command line, computed
# from the drawing (wedges) or the 3D coordinates: the descriptors read from atom parities are
# removed first. One line per record:
#   file<TAB>atoms<TAB>bonds<TAB>R/S<TAB>E/Z<TAB>E_HASHS
# atoms "i:d ..." (0-based atom index in the file, label descriptor +1/-1), bonds "i-j:d ...",
# R/S "i:R ...", E/Z "i-j:E ..."; "failed" in the atoms field when the record does not read.
# Options before the files: -h adds the missing hydrogens on reading.
set hadd 0
if {[lindex $argv 0] eq "-h"} {
    set hadd 1
    set argv [lrange $argv 1 end]
}
proc code {v} {
    switch -- $v {P - PL {return 1} M - MI {return -1} default {return 0}}
}
proc pairs {values labels {numeric 1}} {
    set out {}
    foreach v $values l $labels {
        if {$numeric} {set v [code $v]}
        if {$v ne "undef" && $v ne 0} {lappend out "[expr {$l - 1}]:$v"}
    }
    return [join $out]
}
foreach path $argv {
    set fh [molfile open $path]
    if {$hadd} {molfile set $fh hydrogens add}
    while {1} {
        if {[catch {molfile read $fh} e] || $e eq ""} break
        ens zap $e A_LABSTEREO
        ens zap $e B_LABSTEREO
        set labels [ens get $e A_LABEL]
        set atoms [pairs [ens get $e A_LABSTEREO] $labels]
        set bonds {}
        set rs [pairs [ens get $e A_CIPSTEREO] $labels 0]
        set ez {}
        foreach d [ens get $e B_LABSTEREO] c [ens get $e B_CIPSTEREO] ba [ens get $e B_ATOMS] {
            set i [expr {[lindex $ba 0] - 1}]
            set j [expr {[lindex $ba 1] - 1}]
            if {$i > $j} {lassign [list $j $i] i j}
            set d [code $d]
            if {$d != 0} {lappend bonds "$i-$j:$d"}
            if {$c ne "undef"} {lappend ez "$i-$j:$c"}
        }
        if {[catch {ens get $e E_HASHS} hs]} {set hs failed}
        puts "$path\t$atoms\t[join $bonds]\t$rs\t[join $ez]\t$hs"
        ens delete $e
    }
    molfile close $fh
}
