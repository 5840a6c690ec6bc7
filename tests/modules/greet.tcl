# A command extension written in Tcl: the procedure greet, its initialisation and destruction,
# and the description array.
set greet(version) 1.2
set greet(author) "Test Author"
set greet(email) test@example.org
set greet(comment) "says hello"
set greet(date) "2020-05-17 10:00:00"
set greet(regid) 4711
proc greet {who} { return "hello $who" }
proc greet_init {} { set ::greet_state initialised }
proc greet_destroy {} { set ::greet_state destroyed }
