# A stand-in for a web browser that speaks the remote-control protocol over window properties,
# for the send-netscape tests. It marks its top window as a browser, prints the window id and,
# in mode "answer", takes every command from _MOZILLA_COMMAND and answers on _MOZILLA_RESPONSE;
# in mode "silent" it never takes a command. Properties are set and watched with xprop.
#   wish8.6 fake_browser.tcl answer|silent
package require Tk
set mode [lindex $argv 0]
wm geometry . 20x20+500+500
update
# Without a window manager the browser's window is Tk's wrapper of ".", a child of the root.
regexp {Parent window id: (0x[0-9a-f]+)} [exec xwininfo -tree -id [winfo id .]] -> id
exec xprop -id $id -f _MOZILLA_VERSION 8s -set _MOZILLA_VERSION 4.76
exec xprop -id $id -f _MOZILLA_URL 8s -set _MOZILLA_URL http://localhost/start.html
if {$mode eq "answer"} {
    set spy [open [list | xprop -id $id -spy _MOZILLA_COMMAND]]
    fconfigure $spy -buffering line
    fileevent $spy readable {
        if {[gets $spy line] < 0} {exit 0}
        if {[regexp {^_MOZILLA_COMMAND\(STRING\) = "(.*)"$} $line -> command]} {
            exec xprop -id $id -remove _MOZILLA_COMMAND
            exec xprop -id $id -f _MOZILLA_RESPONSE 8s -set _MOZILLA_RESPONSE "200 executed command: $command"
        }
    }
}
puts $id
flush stdout
# The test closes standard input to end the browser.
fileevent stdin readable {if {[gets stdin line] < 0} {exit 0}}
