// Where the colour table behind TSdecodeColor comes from; tests point it elsewhere.
#ifndef KVOR_COLOURS_INTERNAL_H
#define KVOR_COLOURS_INTERNAL_H

#include <string>
#include <vector>

namespace kvor {

struct ColourSources {
    std::vector<std::string> textfiles;  // system text tables, the first that opens wins
    std::string command;                 // program printing the table; a bare name is looked up
                                         // in the absolute directories of PATH; empty: none
    bool private_file = true;            // then $DATADIR/rgb.txt
};

// The X11 colour database as Debian ships it: the text table, then the showrgb program.
ColourSources default_colour_sources();
// Replaces the sources; the table is loaded again on next use.
void set_colour_sources(const ColourSources &sources);

}  // namespace kvor

#endif
