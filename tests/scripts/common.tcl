# Shared set-up of the script-level tests: tcltest, the program under test, and an exit status
# that tells CTest whether every test passed (a script that fails outside its tests ends ensgate with 1).
package require tcltest 2
# Only these: the toolkit has its own commands named like some of tcltest's.
namespace import ::tcltest::test ::tcltest::cleanupTests ::tcltest::makeFile ::tcltest::temporaryDirectory \
    ::tcltest::testConstraint
::tcltest::configure -verbose {error}
testConstraint tmux [expr {[auto_execok tmux] ne ""}]
set ::ensgate [expr {[info exists env(ENSGATE)] ? $env(ENSGATE) : [info nameofexecutable]}]
set ::shared [expr {[info exists env(KVOR_SHARED_DIR)] ? $env(KVOR_SHARED_DIR) : ""}]

proc finish {} {
    set failed $::tcltest::numTests(Failed)
    cleanupTests
    exit [expr {$failed ? 1 : 0}]
}

# Runs ensgate with the words; the list {status stdout stderr}.
proc run {args} {
    # names of this process only: test files run side by side in one directory
    set out [file join [temporaryDirectory] ensgate[pid].out]
    set err [file join [temporaryDirectory] ensgate[pid].err]
    set status 0
    if {[catch {exec $::ensgate {*}$args >$out 2>$err </dev/null} msg opts]} {
        set code [dict get $opts -errorcode]
        if {[lindex $code 0] eq "CHILDSTATUS"} {set status [lindex $code 2]} else {set status -1}
    }
    set f [open $out]; set o [read $f]; close $f
    set f [open $err]; set e [read $f]; close $f
    file delete $out $err
    return [list $status $o $e]
}
