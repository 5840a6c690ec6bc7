# Reads the example SD file, prints each record's name, formula and weight, and writes the
# molecules as SMILES into a file whose name is the first argument (default molecules-out.smi),
# which is then shown.
set dir [file dirname [info script]]
set out [expr {$argc > 0 ? [lindex $argv 0] : "molecules-out.smi"}]

set fh [molfile open [file join $dir molecules.sdf]]
set oh [molfile open $out w smiles]
puts [format "%-12s %-12s %9s" name formula weight]
while {![catch {molfile read $fh} e] && $e ne ""} {
    puts [format "%-12s %-12s %9.3f" [ens get $e E_NAME] [ens get $e E_FORMULA] [ens get $e E_WEIGHT]]
    molfile write $oh $e
    ens delete $e
}
molfile close $oh
molfile close $fh
puts "\nSMILES written to $out:"
set ch [open $out]
puts [string trimright [read $ch]]
close $ch
