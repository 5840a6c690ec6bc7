# Contact sheet of structures drawn with plotatom and plotbond on a Tk canvas: twelve molecules
# (or the SMILES given) laid out from their 2D coordinates, one per cell, saved as a PNG that a
# reviewer can open. Needs an X display (Xvfb will do) and the TkTavrix package on the path:
#   DISPLAY=:99 TCLLIBPATH=<build>/interface tclsh8.6 tools/structure_sheet.tcl out.png ?smiles ...?
# Sourced (by the tests) it only defines the procedures.
package require Tk
package require TkTavrix
package require img::window

namespace eval sheet {
    # Name and SMILES of the default sheet: ring systems, a macrocycle, charges, isotopes and
    # stereo centres drawn as wedges.
    variable molecules {
        caffeine {Cn1cnc2c1c(=O)n(C)c(=O)n2C}
        aspirin {CC(=O)Oc1ccccc1C(=O)O}
        testosterone {C[C@]12CC[C@H]3[C@@H](CCC4=CC(=O)CC[C@@]34C)[C@@H]1CC[C@@H]2O}
        18-crown-6 {C1COCCOCCOCCOCCOCCO1}
        betaine {C[N+](C)(C)CC(=O)[O-]}
        {sodium acetate-13C} {[13CH3]C(=O)[O-].[Na+]}
        L-alanine {C[C@H](N)C(=O)O}
        ibuprofen {CC(C)Cc1ccc(cc1)[C@@H](C)C(=O)O}
        nicotine {CN1CCC[C@H]1c1cccnc1}
        {deuterated chloroform} {[2H]C(Cl)(Cl)Cl}
        glucose {OC[C@H]1OC(O)[C@H](O)[C@@H](O)[C@@H]1O}
        {thiamine cation} {Cc1ncc(C[n+]2csc(CCO)c2C)c(N)n1}
    }
    variable cell 240
}

# Draws the ensemble scaled to fit a cell whose upper left corner is (x0, y0) on the canvas.
proc sheet::drawCell {c e x0 y0 size title} {
    set xs {}
    set ys {}
    foreach p [ens get $e A_XY] {
        lassign $p x y
        if {$x == 123456.0} continue
        lappend xs $x
        lappend ys $y
    }
    set xmin [tcl::mathfunc::min {*}$xs]
    set xmax [tcl::mathfunc::max {*}$xs]
    set ymin [tcl::mathfunc::min {*}$ys]
    set ymax [tcl::mathfunc::max {*}$ys]
    set span [expr {max($xmax - $xmin, $ymax - $ymin, 1.0)}]
    set scale [expr {min(($size - 50) / $span, 32.0)}]
    # Canvas y = -y * scale + yoff (the canvas has no scroll region).
    set xoff [expr {$x0 + $size / 2.0 - ($xmin + $xmax) / 2.0 * $scale}]
    set yoff [expr {$y0 + ($size - 20) / 2.0 + ($ymin + $ymax) / 2.0 * $scale}]
    set opts [list -scale $scale -xoff $xoff -yoff $yoff]
    # Black stands in for the grey of carbon on this white background.
    plotatom $c $e all {*}$opts -substitutecolor black
    plotbond $c $e all {*}$opts -color black -width 1 -bold 2
    $c create rectangle $x0 $y0 [expr {$x0 + $size}] [expr {$y0 + $size}] -outline grey80
    $c create text [expr {$x0 + $size / 2}] [expr {$y0 + $size - 8}] -text $title -font {Helvetica -11}
}

# Draws the list of {name smiles} pairs in a grid of columns on a new toplevel; returns the canvas.
proc sheet::draw {molecules {columns 4}} {
    variable cell
    set n [expr {[llength $molecules] / 2}]
    set rows [expr {($n + $columns - 1) / $columns}]
    toplevel .sheet
    set c .sheet.c
    canvas $c -width [expr {$columns * $cell}] -height [expr {$rows * $cell}] -background white \
        -highlightthickness 0
    pack $c
    set i 0
    foreach {name smiles} $molecules {
        set e [ens create $smiles]
        drawCell $c $e [expr {($i % $columns) * $cell}] [expr {($i / $columns) * $cell}] $cell $name
        ens delete $e
        incr i
    }
    update
    return $c
}

# Grabs the window and writes it as PNG.
proc sheet::save {c file} {
    raise [winfo toplevel $c]
    update
    after 100
    update
    set img [image create photo -format window -data $c]
    $img write $file -format png
    image delete $img
}

if {[info exists argv0] && [file tail $argv0] eq "structure_sheet.tcl"} {
    wm withdraw .
    if {[llength $argv] < 1} {
        puts stderr "usage: structure_sheet.tcl out.png ?smiles ...?"
        exit 2
    }
    set mols $sheet::molecules
    if {[llength $argv] > 1} {
        set mols {}
        foreach s [lrange $argv 1 end] {lappend mols $s $s}
    }
    sheet::save [sheet::draw $mols] [lindex $argv 0]
    exit 0
}
