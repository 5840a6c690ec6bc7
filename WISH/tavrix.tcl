# Start-up script of the structure server, sourced from the Tcl search path after the
# interpreter is set up. Site procedures may be added here.

# Structure screens (E_SCREEN): one bit per fragment of the list in get_screen, set when the structure
# contains the fragment (the screen command's ligand fragments). A structure that contains another
# one as a substructure has every bit of the other's screen, so a search skips every record whose
# screen lacks a bit of the query's screen.
# Screens are stored in structure-database files: new fragments go to the end of the list only,
# and no fragment is removed or changed, or the stored screens no longer fit the queries.
# Only fragments whose bit cannot be lost by a substructure match are used: elements, bonds of
# any kind ("-"), bonds of aromatic rings ("~") and triple bonds ("*"). A double bond of a query
# may match a bond of an aromatic ring, or a single bond between opposite charges, so bonds of
# order 2 ("=") have no fragment.
proc get_screen {ehandle} {
    ens set $ehandle E_SCREEN [screen -ligands $ehandle {*}{
        N O S P F Cl Br I B Si Se
        C-N C-O C-S N-N N-O N-S O-P O-S S-S C-P C-F C-Cl C-Br C-I
        C(-O)(-O) C(-N)(-O) C(-N)(-N) C(-C)(-N) C(-C)(-O) C(-C)(-C)(-C) C(-C)(-C)(-C)(-C)
        N(-C)(-C) N(-C)(-C)(-C) C(-F)(-F)(-F) S(-O)(-O) P(-O)(-O)(-O) C(-O)(-O)(-O) C(-C)(-C)(-O)
        C(-C)(-C)(-N) C(-N)(-N)(-N) N(-N)(-C) S(-C)(-C) S(-N)(-O)(-O) O(-C)(-C)
        C~C C~N N~N C~O C~S C(~C)(~C)(~C) C(~C)(~N) N(~C)(~C) C(~C)(~C)(-C) C(~C)(~C)(-O)
        C(~C)(~C)(-N) C(~C)(~C)(-Cl) C(~C)(~C)(-F) C(~C)(~C)(-S) C(~C)(~C)(-Br) N(~C)(~N) C(~N)(~N)
        C(~C)(~O) C(~C)(~S) C(~N)(~S) N(~C)(~C)(-C)
        C*N C*C C(*N)(-C) C(*C)(-C)
    }]
}
