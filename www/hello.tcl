puts "hello from [file tail $argv0] $tcl_interactive"
