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
