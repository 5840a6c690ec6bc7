# Shared set-up of the display tests: tcltest, Tk on the X display of the environment and the
# TkTavrix package. Without a display the test file is skipped (exit status 77).
if {![info exists env(DISPLAY)] || $env(DISPLAY) eq ""} {
    puts "no X display: skipped"
    exit 77
}
package require tcltest 2
namespace import ::tcltest::test ::tcltest::cleanupTests ::tcltest::temporaryDirectory
::tcltest::configure -verbose {error}
package require Tk
package require TkTavrix
wm withdraw .

proc finish {} {
    set failed $::tcltest::numTests(Failed)
    cleanupTests
    exit [expr {$failed ? 1 : 0}]
}
proc err {script} {
    if {[catch {uplevel 1 $script} msg]} {return $msg}
    return "no error: $msg"
}
# Rounds every number of a list to 0.01.
proc r {list} {
    set out {}
    foreach v $list {lappend out [expr {round($v * 100) / 100.0}]}
    return $out
}
# Items of the canvas with the tag: {type coords tags} each.
proc items {c tag} {
    set out {}
    foreach i [$c find withtag $tag] {lappend out [list [$c type $i] [r [$c coords $i]] [$c gettags $i]]}
    return $out
}
