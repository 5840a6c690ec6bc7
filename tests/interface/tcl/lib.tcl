# A small test vocabulary for the scripts of this directory; failures go to ::failures.

# check name script expected: the script's result (or error message) must equal expected.
proc check {name script expected} {
    catch {uplevel #0 $script} result
    if {$result ne $expected} {
        lappend ::failures "$name: got {$result}, expected {$expected}"
    }
}

# checkerror name script expected: the script must fail with exactly that message.
proc checkerror {name script expected} {
    if {![catch {uplevel #0 $script} result]} {
        lappend ::failures "$name: succeeded with {$result}, expected the error {$expected}"
    } elseif {$result ne $expected} {
        lappend ::failures "$name: error {$result}, expected {$expected}"
    }
}

# checkmatch name script pattern: the result (or error) must match the glob pattern.
proc checkmatch {name script pattern} {
    catch {uplevel #0 $script} result
    if {![string match $pattern $result]} {
        lappend ::failures "$name: got {$result}, expected a match of {$pattern}"
    }
}

# skip why: the test reports itself skipped with the reason (the script returns after it).
proc skip {why} {
    set ::skipped $why
}

# obabel_count file format: the number of records Open Babel reads from the file.
proc obabel_count {file format} {
    catch {exec obabel -i$format $file -onul 2>@1} out
    if {![regexp {(\d+) molecules? converted} $out -> n]} { return -1 }
    return $n
}

# canonical smiles: RDKit's canonical SMILES of a SMILES text.
proc canonical {smiles} {
    exec /usr/bin/python3 -c {import sys
from rdkit import Chem
m = Chem.MolFromSmiles(sys.argv[1])
print(Chem.MolToSmiles(m) if m else "invalid")} $smiles
}

# note text: a remark the test prints without failing (faults of other parts seen on the way).
proc note {text} {
    lappend ::notes $text
}
