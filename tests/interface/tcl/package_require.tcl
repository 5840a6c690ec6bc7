# Loads the package into a plain tclsh and checks that the system answers.
set v [package require TclTavrix]
if {$v ne "3.0"} { puts stderr "version $v"; exit 1 }
if {[package present TclTavrix] ne "3.0"} { exit 1 }
if {[llength [info commands molfile]] != 1} { puts stderr "no molfile command"; exit 1 }
if {$internals(isslave) ne "0"} { exit 1 }
if {[molfile list] ne ""} { exit 1 }
if {[lsearch -exact $auto_path [info library]] < 0 && [lsearch -exact $auto_path [file dirname [info library]]] < 0} {
    puts stderr "auto_path lost the library: $auto_path"; exit 1
}
puts "TclTavrix $v"
exit 0
