# Lays out the structures of a SMILES text file (the first word of each line) and writes them with
# their 2D coordinates to an SD file, each record named by its line number (from 1). Lines that do
# not decode are written as empty records of the same name, so that the records stay aligned.
#   ensgate -f layout_sdf.tcl <in.smi> <out.sdf> [count] [first line]
# The time spent in the layout (the computation of A_XY) goes to the standard error.
lassign $argv in out count first
if {$count eq ""} {set count 1000000000}
if {$first eq ""} {set first 1}
set fh [open $in]
set sd [open $out w]
set one [file join [file dirname $out] [pid].mol]
set line 0
set done 0
set start [clock microseconds]
set layout 0
while {$done < $count && [gets $fh text] >= 0} {
    incr line
    if {$line < $first} continue
    set smiles [lindex [split [string trim $text] " \t"] 0]
    if {$smiles eq ""} continue
    incr done
    if {[catch {ens create $smiles} e]} {
        set e [ens create ""]
    }
    set t0 [clock microseconds]
    catch {ens get $e A_XY}
    incr layout [expr {[clock microseconds] - $t0}]
    ens set $e E_NAME $line
    # one molfile per record, joined into the SD file with the record separator
    set oh [molfile open $one w mdl]
    molfile write $oh $e
    molfile close $oh
    set f [open $one]
    puts -nonewline $sd [read $f]
    close $f
    puts $sd "\$\$\$\$"
    ens delete $e
}
file delete $one
close $sd
close $fh
puts stderr [format "%d structures, layout %.3f s, all %.3f s" $done [expr {$layout / 1e6}] \
    [expr {([clock microseconds] - $start) / 1e6}]]
