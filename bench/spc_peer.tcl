# Writes the SPC files of bench/spc_peer.sh and the values this module reads from them, in the form
# spc_peer.mjs prints, to $KVOR_SPC_WORK/files.
set work $env(KVOR_SPC_WORK)
source [file join $env(KVOR_SOURCE_DIR) tests scripts spc_fixture.tcl]
filex load spc
set f [open $work/E_MSSPECTRUM.prp w]
puts $f "# Property Definition\nNAME E_MSSPECTRUM\nVALTYPE compound\nSTRUCTURE date:int spectrometer:string parameters:string\
 procedure:string firstx:double lastx:double xunit:string yunit:string #points:int mass:fvec signal:fvec"
close $f
set internals(propertypath) "$work $internals(propertypath)"
set peaks {{{15.0 120.5} {28.0 999.0} {43.0 310.25}} {{16.0 5.0} {44.0 77.5}} {{12.0 1.0} {13.0 2.0} {14.0 3.5} {15.0 7.25}}}
proc json {values} {
    set out {}
    foreach v $values {lappend out [expr {$v == int($v) ? int($v) : [format %.7g $v]}]}
    return "\[[join $out ,]\]"
}
set out [open $work/files w]
foreach {name order exp} {le-float little -128 be-float big -128 le-int little 12 be-int big 12} {
    set f [open $work/$name.spc wb]
    puts -nonewline $f [spcFile $order 9 0xC0 $exp $peaks]
    close $f
    set e [molfile read $work/$name.spc]
    set rows {}
    for {set i 1} {$i <= [llength $peaks]} {incr i} {
        lappend rows "\[[json [ens get $e E_MSSPECTRUM/${i}(mass)]],[json [ens get $e E_MSSPECTRUM/${i}(signal)]]\]"
    }
    puts $out "$name [join $rows |]"
    ens delete $e
}
close $out
