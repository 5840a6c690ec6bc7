# SPC files made from numbers, for the SPC module's tests and its comparison with a peer parser.

# A packed date: minute 59, hour 10, 26 June 1998.
set packed [expr {(1998 << 20) | (6 << 16) | (26 << 11) | (10 << 6) | 59}]

# One SPC file: the experiment, flags and y exponent, the subfiles as lists of {mass signal} pairs
# (x values as floats; y as floats for exponent 0x80, else 32-bit integers), in either byte order.
proc spcFile {order experiment flags yexp subfiles {labels ""}} {
    if {$order eq "little"} {
        lassign {4B i q r s} version I Q R S
    } else {
        lassign {4C I Q R S} version I Q R S
    }
    set n [llength [lindex $subfiles 0]]
    set first [lindex $subfiles 0 0 0]
    set last [lindex $subfiles 0 end 0]
    set h [binary format "cccc${I}${Q}${Q}${I}cccc${I}a9a9${S}x32a130a30${I}${I}cc${S}${R}a48${R}${I}${R}cx187" \
        $flags 0x$version $experiment $yexp $n $first $last [llength $subfiles] 9 4 0 0 $::packed \
        res1 quad 0 "a comment" $labels 0 0 0 0 0 1.0 "centroid" 0.0 0 0.0 0]
    foreach sub $subfiles {
        append h [binary format "cc${S}${R}${R}${R}${I}${I}${R}x4" 0 $yexp 0 0 0 0 [llength $sub] 0 0]
        foreach p $sub {append h [binary format $R [lindex $p 0]]}
        foreach p $sub {
            if {($yexp & 0xff) == 0x80} {
                append h [binary format $R [lindex $p 1]]
            } else {
                append h [binary format $I [expr {int([lindex $p 1] * 2 ** (32 - $yexp))}]]
            }
        }
    }
    return $h
}
