# Start-up script of the structure server, sourced from the Tcl search path after the
# interpreter is set up. Site procedures may be added here.
