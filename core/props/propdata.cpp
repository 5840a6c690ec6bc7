/* The 239 built-in property definitions: name, key, value type, class, width, default and magic
 * texts, dependencies, invalidation mask, output mode, function and start-up flags of each. */
#include "props/propdata.h"
#include "props/tsprops.h"

/* Columns: id, name, key, value type, class, width, default, magic, depends, enumeration,
 * invalidation, output mode, output level, unit, description, function type, function, merge
 * function, verification function, module object, auxiliary data, compound structure,
 * parameters, flags, time-out. */
const PropDataRow propdata_rows[PROPDATA_COUNT] = {
    {1, "E_IDENT", "IDENT", P_STRING, 0, 1, "???", "???", nullptr, nullptr, 0x0, 2, 4, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x105, 0},
    {2, "E_NAME", nullptr, P_STRING, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_C, "get_name", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x105, 0},
    {3, "E_HISTORY", "HISTORY", P_COMPOUND, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, "PROGRAM:svec VERSION:svec PATCHLEVEL:svec PGMDATE:ivec USER:svec DATE:ivec MACHINE:svec", nullptr, 0x5, 0},
    {4, "E_MOLNAME", nullptr, P_STRING, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {5, "E_STDBLE", nullptr, P_FLOAT, 0, 1, "1.0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_geo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x105, 0},
    {6, "E_XYEXTENT", nullptr, P_FVEC, 0, 1, "4:0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_geo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x105, 0},
    {7, "E_WEIGHT", nullptr, P_FLOAT, 0, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, "g/mol", nullptr, PF_C, "get_molw", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {8, "E_NATOMS", nullptr, P_INT, 0, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_counts", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {9, "E_NBONDS", nullptr, P_INT, 0, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_counts", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {10, "E_NORM_BONDS", nullptr, P_INT, 0, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_counts", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {11, "E_NMOLECULES", nullptr, P_INT, 0, 1, "0", nullptr, nullptr, nullptr, 0x203, 1, 0, nullptr, nullptr, PF_C, "get_mprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {12, "E_FILE", "FILEINFO", P_COMPOUND, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, "NAME:string FREC:int LREC:int LINE:int FORMAT:string", nullptr, 0x5, 0},
    {13, "E_ELEMENT_COUNT", nullptr, P_SVEC, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_molw", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {14, "E_FORMULA", nullptr, P_STRING, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_molw", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {15, "E_XYZEXTENT", nullptr, P_FVEC, 0, 1, "6:0", nullptr, nullptr, nullptr, 0x33, 1, 0, nullptr, nullptr, PF_C, "get_geo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {16, "M_WEIGHT", nullptr, P_FLOAT, 1, 1, "0", nullptr, nullptr, nullptr, 0x203, 1, 0, "g/mol", nullptr, PF_C, "get_molw", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {17, "M_FORMULA", nullptr, P_STRING, 1, 1, nullptr, nullptr, nullptr, nullptr, 0x203, 1, 0, nullptr, nullptr, PF_C, "get_molw", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {18, "M_MOLNAME", nullptr, P_STRING, 1, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {19, "M_ELEMENT_COUNT", nullptr, P_SVEC, 1, 1, nullptr, nullptr, nullptr, nullptr, 0x203, 1, 0, nullptr, nullptr, PF_C, "get_molw", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {20, "M_ATOM_RANGE", nullptr, P_IPAIR, 1, 1, "0", nullptr, nullptr, nullptr, 0x203, 1, 0, nullptr, nullptr, PF_C, "get_mprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {21, "M_NATOMS", nullptr, P_INT, 1, 1, "0", nullptr, nullptr, nullptr, 0x203, 1, 0, nullptr, nullptr, PF_C, "get_mprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {22, "M_NBONDS", nullptr, P_INT, 1, 1, "0", nullptr, nullptr, nullptr, 0x203, 1, 0, nullptr, nullptr, PF_C, "get_mprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {23, "A_TYPE", nullptr, P_BIT, 2, 1, "1", nullptr, nullptr, "^none:normal:search:epair:3dpoint:super:bit5:polymer:bit7:open", 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x8085, 0},
    {24, "A_HCOUNT", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_aprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {25, "A_NON_HCOUNT", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_aprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {26, "A_ALL_NEIGHBORS", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_aprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {27, "A_ALL_BONDS", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_aprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {28, "A_MOL_NUMBER", nullptr, P_SHORT, 2, 1, "0", nullptr, nullptr, nullptr, 0x203, 1, 0, nullptr, nullptr, PF_C, "get_mprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {29, "A_ISOTOPE", nullptr, P_SHORT, 2, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {30, "A_VALENCE", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_aprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {31, "A_SHELLELECTRONS", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "TSgetTableProp", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x8005, 0},
    {32, "A_RADICAL", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, "no,none:singlet,yes:doublet:triplet", 0x0, 1, 0, nullptr, nullptr, PF_C, "get_aradical", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {33, "A_XSYMBOL", nullptr, P_STRING, 2, 1, "H", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_aprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {34, "A_FLAGS", nullptr, P_BIT, 2, 1, "0", nullptr, nullptr, "^none:starred:boxed:bit2:bit3:bit4:bit5:bit6:bit7:bit8:bit9:fischer:nosym:bit12:bit13:bit14:bit15:bit16:bit17:bit18:bit19:bit20:bit21:bit22:bit23:bit24:bit25:bit26:node:symbol", 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x105, 0},
    {35, "A_VECTOR", nullptr, P_FVEC, 2, 1, "3:0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {36, "A_LABSTEREO", nullptr, P_BYTE, 2, 1, "0", "99", nullptr, "@M:undef:P", 0x4, 1, 0, nullptr, nullptr, PF_C, "get_labstereo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x105, 0},
    {37, "A_CIPSTEREO", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, "@S:undef:R", 0x7, 1, 0, nullptr, nullptr, PF_C, "get_cipstereo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x105, 0},
    {38, "A_DLSTEREO", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, "@L:undef:D", 0x7, 1, 0, nullptr, nullptr, PF_C, "get_dlstereo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x105, 0},
    {39, "A_CSPECIAL", nullptr, P_BOOL, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_adisp", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {40, "A_HSPECIAL", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_adisp", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {41, "A_TERMDIST", nullptr, P_SHORT, 2, 1, "-1", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_aprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {42, "A_STEREOINFO", nullptr, P_BIT, 2, 1, "0", nullptr, nullptr, "^st_none:st_label:st_rs:st_dl:st_hash", 0x7, 1, 0, nullptr, nullptr, PF_C, "get_stereo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {43, "A_SYMVISIBLE", nullptr, P_BOOL, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_adisp", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {44, "A_ELEMENT", nullptr, P_BYTE, 2, 1, "1", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_C, "get_aprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x8085, 0},
    {45, "A_SYMBOL", nullptr, P_SHORTSTRING, 2, 1, "H", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_C, "get_aprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x8005, 0},
    {46, "A_LABEL", nullptr, P_INT, 2, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_C, "get_aprops", "merge_label", nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {47, "A_NOM_CHARGE", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_C, "get_chrg", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x8085, 0},
    {48, "A_FREE_ELECTRONS", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_C, "get_freel", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x8085, 0},
    {49, "A_SEQ_NUMBER", nullptr, P_INT, 2, 1, "0", nullptr, nullptr, nullptr, 0x203, 1, 0, nullptr, nullptr, PF_C, "get_mprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {50, "A_XY", "2DCOORD", P_FPAIR, 2, 1, "123456.0", "123456.0", nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_C, "get_2dcoord", "merge_2dcoord", nullptr, nullptr, nullptr, nullptr, nullptr, 0x8104, 5},
    {51, "A_XYZ", "3DCOORD", P_FVEC, 2, 1, "3:123456.0", "3:123456.0", "A_ELEMENT A_TYPE B_TYPE B_ORDER A_FREE_ELECTRONS", nullptr, 0x7, 1, 0, "A", nullptr, PF_DYNC, "get_3dcoord", "TSmerge3Dcoords", nullptr, "mod_velund", "stdval.ctx rings.ctx", nullptr, nullptr, 0x100, 60},
    {52, "A_NEIGHBORS", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_aprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {53, "A_BOND_RANGE", nullptr, P_IPAIR, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_bprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {54, "A_TOTAL_CHARGE", nullptr, P_FLOAT, 2, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {55, "B_TYPE", nullptr, P_BIT, 3, 1, "2", nullptr, nullptr, "^none:link:normal:hbond:dative:3center:dihedral,3atom:torsional,4atom:group:searchnot,not:deloc:complex:constraint", 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x85, 0},
    {56, "B_SEQ_NUMBER", nullptr, P_INT, 3, 2, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_bprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {57, "B_ORDER", nullptr, P_BYTE, 3, 1, "1", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x85, 0},
    {58, "B_ATOMS", nullptr, P_IPAIR, 3, 2, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_bprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {59, "B_FLAGS", nullptr, P_BIT, 3, 1, "0", nullptr, nullptr, "^none:bit0:dotted:dashed:slash:split:lowwedge:highwedge:lowarrow:higharrow:bit9:bit10:bit11:bit12:bit13:wavy:bit15:bit16:bit17:bit18:bit19:bit20:bit21:bit22:bit23:bit24:bit25:bit26:bit27:bit28:bit29:vertex", 0x0, 1, 0, nullptr, nullptr, PF_C, "get_bflags", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x105, 0},
    {60, "B_LABSTEREO", nullptr, P_BYTE, 3, 1, "0", "99", nullptr, "@M,MI:undef:P,PL", 0x4, 1, 0, nullptr, nullptr, PF_C, "get_labstereo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x105, 0},
    {61, "B_CIPSTEREO", nullptr, P_BYTE, 3, 1, "0", nullptr, nullptr, "@E:undef:Z", 0x7, 1, 0, nullptr, nullptr, PF_C, "get_cipstereo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x105, 0},
    {62, "B_CTSTEREO", nullptr, P_BYTE, 3, 1, "0", nullptr, nullptr, "@cis:undef:trans", 0x7, 1, 0, nullptr, nullptr, PF_C, "get_dlstereo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x105, 0},
    {63, "B_MOL_NUMBER", nullptr, P_SHORT, 3, 1, "0", nullptr, nullptr, nullptr, 0x203, 1, 0, nullptr, nullptr, PF_C, "get_mprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {64, "B_LABEL", nullptr, P_INT, 3, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_C, "get_bprops", "merge_label", nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {65, "A_HYDROGENS_NEEDED", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_hnorm", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {66, "A_IUPAC_GROUP", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "TSgetTableProp", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {67, "A_VDW_RADIUS", nullptr, P_FLOAT, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, "A", nullptr, PF_C, "TSgetTableProp", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {68, "A_COVALENCY_RADIUS", nullptr, P_FLOAT, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, "A", nullptr, PF_C, "TSgetTableProp", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {69, "B_CLASS", nullptr, P_BIT, 3, 1, "0", nullptr, nullptr, "^NONE:CC:CH:CX:HH:HX:XX:CPNIC:CCHAL:CHAL:HPNIC:HCHAL:HHAL:SPECIAL,spec:MULTI:METAL", 0x3, 1, 0, nullptr, nullptr, PF_C, "get_bclass", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {70, "E_CHARGE", nullptr, P_SHORT, 0, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_chrg", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {71, "M_CHARGE", nullptr, P_SHORT, 1, 1, "0", nullptr, nullptr, nullptr, 0x203, 1, 0, nullptr, nullptr, PF_C, "get_chrg", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {72, "A_COLIDX", nullptr, P_IDX, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_acolidx", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {73, "A_COLOR", nullptr, P_STRING, 2, 1, "black", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_C, "get_acolor", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x105, 0},
    {74, "M_LABEL", nullptr, P_INT, 1, 1, "0", nullptr, nullptr, nullptr, 0x200, 1, 0, nullptr, nullptr, PF_C, "get_mprops", "merge_label", nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {75, "E_NORM_ATOMS", nullptr, P_INT, 0, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_counts", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {76, "B_STEREOINFO", nullptr, P_BIT, 3, 1, "0", nullptr, nullptr, "^st_none:st_label:st_ez:st_cistrans:st_hash", 0x7, 1, 0, nullptr, nullptr, PF_C, "get_stereo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {77, "A_CHRGSTR", nullptr, P_STRING, 2, 1, nullptr, nullptr, nullptr, nullptr, 0x7, 1, 0, nullptr, nullptr, PF_C, "get_chrgstr", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {78, "A_VSEARCH", nullptr, P_BIT, 2, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {79, "A_HSEARCH", nullptr, P_BIT, 2, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {80, "A_LSEARCH", nullptr, P_BIT, 2, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {81, "A_RSEARCH", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {82, "A_MOL_LABEL", nullptr, P_INT, 2, 1, "0", nullptr, nullptr, nullptr, 0x203, 1, 0, nullptr, nullptr, PF_C, "get_mprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {83, "B_MOL_LABEL", nullptr, P_INT, 3, 1, "0", nullptr, nullptr, nullptr, 0x203, 1, 0, nullptr, nullptr, PF_C, "get_mprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {84, "A_EQUIL_CHARGE", nullptr, P_FLOAT, 2, 1, "0.0", nullptr, "A_NOM_CHARGE A_PICENTER", nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_equchrg", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {85, "A_PERIPHERAL", nullptr, P_BOOL, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_aprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {86, "A_PICENTER", nullptr, P_BOOL, 2, 1, "0", nullptr, "A_FREE_ELECTRONS A_NOM_CHARGE B_TYPE B_ORDER A_PSE_ROW", nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_picenter", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {87, "A_PSE_ROW", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "TSgetTableProp", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {88, "A_HASH", nullptr, P_UINT8, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_ahash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {89, "A_HASHX", nullptr, P_UINT8, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_ahash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {90, "A_HASHS", nullptr, P_UINT8, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_ahash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {91, "A_HASHSX", nullptr, P_UINT8, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_ahash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {92, "B_HASH", nullptr, P_UINT8, 3, 2, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_bhash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {93, "B_HASHS", nullptr, P_UINT8, 3, 2, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_bhash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {94, "M_HASH", nullptr, P_UINT8, 1, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "TSgetMolHash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {95, "M_HASHX", nullptr, P_UINT8, 1, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "TSgetMolHash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {96, "M_HASHS", nullptr, P_UINT8, 1, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "TSgetMolHash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {97, "M_HASHSX", nullptr, P_UINT8, 1, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "TSgetMolHash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {98, "E_HASH", nullptr, P_UINT8, 0, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_ehash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {99, "E_HASHX", nullptr, P_UINT8, 0, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_ehash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {100, "E_HASHS", nullptr, P_UINT8, 0, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_ehash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {101, "E_HASHSX", nullptr, P_UINT8, 0, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_ehash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {102, "E_HGRPOP_A", nullptr, P_IVEC, 0, 1, nullptr, nullptr, "A_HASH", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgpop", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {103, "E_HGRPOP_AX", nullptr, P_IVEC, 0, 1, nullptr, nullptr, "A_HASHX", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgpop", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {104, "E_HGRPOP_AS", nullptr, P_IVEC, 0, 1, nullptr, nullptr, "A_HASHS", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgpop", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {105, "E_HGRPOP_ASX", nullptr, P_IVEC, 0, 1, nullptr, nullptr, "A_HASHSX", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgpop", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {106, "E_HGRPOP_B", nullptr, P_IVEC, 0, 1, nullptr, nullptr, "B_HASH", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgpop", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {107, "E_HGRPOP_BS", nullptr, P_IVEC, 0, 1, nullptr, nullptr, "B_HASHS", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgpop", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {108, "E_HGRPOP_M", nullptr, P_IVEC, 0, 1, nullptr, nullptr, "M_HASH", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgpop", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {109, "E_HGRPOP_MX", nullptr, P_IVEC, 0, 1, nullptr, nullptr, "M_HASHX", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgpop", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {110, "E_HGRPOP_MS", nullptr, P_IVEC, 0, 1, nullptr, nullptr, "M_HASHS", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgpop", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {111, "E_HGRPOP_MSX", nullptr, P_IVEC, 0, 1, nullptr, nullptr, "M_HASHSX", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgpop", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {112, "E_NAHASH", nullptr, P_INT, 0, 1, "0", nullptr, "E_HGRPOP_A", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hcount", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {113, "E_NAHASHS", nullptr, P_INT, 0, 1, "0", nullptr, "E_HGRPOP_AS", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hcount", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {114, "E_NAHASHX", nullptr, P_INT, 0, 1, "0", nullptr, "E_HGRPOP_AX", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hcount", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {115, "E_NAHASHSX", nullptr, P_INT, 0, 1, "0", nullptr, "E_HGRPOP_ASX", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hcount", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {116, "E_NBHASH", nullptr, P_INT, 0, 1, "0", nullptr, "E_HGRPOP_B", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hcount", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {117, "E_NBHASHS", nullptr, P_INT, 0, 1, "0", nullptr, "E_HGRPOP_BS", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hcount", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {118, "E_NMHASH", nullptr, P_INT, 0, 1, "0", nullptr, "E_HGRPOP_M", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hcount", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {119, "E_NMHASHS", nullptr, P_INT, 0, 1, "0", nullptr, "E_HGRPOP_MS", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hcount", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {120, "E_NMHASHX", nullptr, P_INT, 0, 1, "0", nullptr, "E_HGRPOP_MX", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hcount", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {121, "E_NMHASHSX", nullptr, P_INT, 0, 1, "0", nullptr, "E_HGRPOP_MSX", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hcount", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {122, "A_HGROUP", nullptr, P_IDX, 2, 1, "0", nullptr, "A_HASH A_MOL_NUMBER", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgroup", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {123, "A_HGROUPS", nullptr, P_IDX, 2, 1, "0", nullptr, "A_HASHS A_MOL_NUMBER", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgroup", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {124, "A_HGROUPX", nullptr, P_IDX, 2, 1, "0", nullptr, "A_HASHX A_MOL_NUMBER", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgroup", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {125, "A_HGROUPSX", nullptr, P_IDX, 2, 1, "0", nullptr, "A_HASHSX A_MOL_NUMBER", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgroup", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {126, "B_HGROUP", nullptr, P_IDX, 3, 2, "0", nullptr, "B_HASH B_MOL_NUMBER", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgroup", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {127, "B_HGROUPS", nullptr, P_IDX, 3, 2, "0", nullptr, "B_HASHS B_MOL_NUMBER", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgroup", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {128, "M_HGROUP", nullptr, P_IDX, 1, 1, "0", nullptr, "M_HASH", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgroup", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {129, "M_HGROUPS", nullptr, P_IDX, 1, 1, "0", nullptr, "M_HASHS", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgroup", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {130, "M_HGROUPX", nullptr, P_IDX, 1, 1, "0", nullptr, "M_HASHX", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgroup", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {131, "M_HGROUPSX", nullptr, P_IDX, 1, 1, "0", nullptr, "M_HASHSX", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgroup", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {132, "B_PERIPHERAL", nullptr, P_BOOL, 3, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_bprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {133, "A_FREE_VALENCE", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_aprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {134, "A_HASHSTEREO", nullptr, P_BYTE, 2, 1, "0", "99", nullptr, "@M:undef:P", 0x7, 1, 0, nullptr, nullptr, PF_C, "get_hstereo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {135, "B_HASHSTEREO", nullptr, P_BYTE, 3, 1, "0", "99", nullptr, "@M:undef:P", 0x7, 1, 0, nullptr, nullptr, PF_C, "get_hstereo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {136, "A_ALLENE", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, "no:terminal:odd:even", 0x3, 1, 0, nullptr, nullptr, PF_C, "get_allenic", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {137, "A_POSS_STEREO", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, "no:maybe:checkno:checkyes:ringct", 0x7, 1, 0, nullptr, nullptr, PF_C, "get_aposs", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {138, "B_POSS_STEREO", nullptr, P_BYTE, 3, 1, "0", nullptr, nullptr, "no:maybe:checkno:checkyes:ringct", 0x7, 1, 0, nullptr, nullptr, PF_C, "get_bposs", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {139, "E_COMMENT", nullptr, P_ZVEC, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {140, "E_CAS", "CAS", P_STRING, 0, 1, nullptr, nullptr, nullptr, nullptr, 0xf, 1, 0, nullptr, nullptr, PF_TCLSCRIPT, "get_cas", nullptr, "verify_cas", nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {141, "E_BEILSTEIN", nullptr, P_STRING, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {142, "E_LITREF", nullptr, P_ZVEC, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {143, "E_PHASE", nullptr, P_INT, 0, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {144, "E_CATALOG", nullptr, P_COMPOUND, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, "packsize:ivec price:ivec purity:shortvec catnum:svec producer:svec country:svec", nullptr, 0x5, 0},
    {145, "M_HASHY", nullptr, P_UINT8, 1, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "TSgetMolHash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {146, "E_HASHY", nullptr, P_UINT8, 0, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_ehash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {147, "M_HGROUPY", nullptr, P_IDX, 1, 1, "0", nullptr, "M_HASHY", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgroup", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {148, "M_HGROUPSY", nullptr, P_IDX, 1, 1, "0", nullptr, "M_HASHSY", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgroup", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {149, "E_HASHSY", nullptr, P_UINT8, 0, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_ehash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {150, "M_HASHSY", nullptr, P_UINT8, 1, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "TSgetMolHash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {151, "A_HASHZ", nullptr, P_UINT8, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_ahash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {152, "A_HGROUPZ", nullptr, P_IDX, 2, 1, "0", nullptr, "A_HASHZ A_MOL_NUMBER", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgroup", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {153, "M_HASHZ", nullptr, P_UINT8, 1, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "TSgetMolHash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {154, "M_HGROUPZ", nullptr, P_IDX, 1, 1, "0", nullptr, "M_HASHZ", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgroup", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {155, "M_HASHS2Y", nullptr, P_UINT8, 1, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "TSgetMolHash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {156, "E_HGRPOP_AZ", nullptr, P_IVEC, 0, 1, nullptr, nullptr, "A_HASHZ", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgpop", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {157, "A_JSTDATA", nullptr, P_SVEC, 2, 1, "4:0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {158, "E_JSTDATA", nullptr, P_ZVEC, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {159, "M_HGROUPS2Y", nullptr, P_IDX, 1, 1, "0", nullptr, "M_HASHS2Y", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgroup", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {160, "E_GRAPHICS_TEXT", nullptr, P_ZVEC, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x105, 0},
    {161, "A_UNDEF_FLOAT1", nullptr, P_FLOAT, 2, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {162, "A_UNDEF_FLOAT2", nullptr, P_UNKNOWN, 2, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {163, "B_BSEARCH", nullptr, P_BIT, 3, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {164, "B_RSEARCH", nullptr, P_BYTE, 3, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {165, "A_BONDORDER_COUNT", nullptr, P_CVEC, 2, 1, "5:0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_aprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {166, "R_LABEL", nullptr, P_INT, 4, 1, "0", nullptr, nullptr, nullptr, 0x1000, 1, 0, nullptr, nullptr, PF_C, "get_rprops", "merge_label", nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {167, "A_SEARCHINFO", nullptr, P_COMPOUND, 2, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_C, "get_aprops", nullptr, nullptr, nullptr, nullptr, "type:int list:ivec flags:int", nullptr, 0x5, 0},
    {168, "A_SUPERSTR", nullptr, P_STRING, 2, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {169, "M_NORM_NATOMS", nullptr, P_INT, 1, 1, "0", nullptr, nullptr, nullptr, 0x203, 1, 0, nullptr, nullptr, PF_C, "get_mprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {170, "E_NRINGS", nullptr, P_SHORT, 0, 1, "0", nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {171, "R_SIZE", nullptr, P_SHORT, 4, 1, "0", nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {172, "E_NSSSR", nullptr, P_SHORT, 0, 1, "0", nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {173, "E_NESSR", nullptr, P_SHORT, 0, 1, "0", nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {174, "A_RING_COUNT", nullptr, P_SHORT, 2, 1, "0", nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {175, "B_RING_COUNT", nullptr, P_SHORT, 3, 1, "0", nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {176, "R_INSATURATED", nullptr, P_SHORT, 4, 1, "0", nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {177, "R_HETERO", nullptr, P_BYTE, 4, 1, "0", nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {178, "R_ATOMS", nullptr, P_IVEC, 4, 1, nullptr, nullptr, "A_LABEL", nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {179, "R_BONDS", nullptr, P_IVEC, 4, 1, nullptr, nullptr, "B_LABEL B_TYPE", nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {180, "R_TYPE", nullptr, P_BIT, 4, 1, "0", nullptr, nullptr, "^none:sssr:esssr,triple:k,usssr:envelope", 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x85, 0},
    {181, "A_RINGS", nullptr, P_IVEC, 2, 1, nullptr, nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {182, "B_RINGS", nullptr, P_IVEC, 3, 1, nullptr, nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {183, "A_ARORING_COUNT", nullptr, P_SHORT, 2, 1, "0", nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {184, "R_AROMATIC", nullptr, P_BYTE, 4, 1, "0", nullptr, nullptr, "@antiaromatic:no:aromatic", 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {185, "R_SYSTEM", nullptr, P_SHORT, 4, 1, "0", nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {186, "E_NENVELOPE", nullptr, P_SHORT, 0, 1, "0", nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {187, "A_SPIRO", nullptr, P_BOOL, 2, 1, "0", nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {188, "B_ARORING_COUNT", nullptr, P_SHORT, 3, 1, "0", nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {189, "B_DIHEDRAL", nullptr, P_FLOAT, 3, 1, nullptr, nullptr, nullptr, nullptr, 0x33, 1, 0, "degrees", nullptr, PF_C, "get_dihedral", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {190, "B_TORSION", nullptr, P_FLOAT, 3, 1, nullptr, nullptr, nullptr, nullptr, 0x33, 1, 0, "degrees", nullptr, PF_C, "get_torsion", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {191, "A_WEIGHT", nullptr, P_FLOAT, 2, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, "g/mol", nullptr, PF_C, "TSgetTableProp", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {192, "B_LENGTH", nullptr, P_FLOAT, 3, 1, nullptr, nullptr, nullptr, nullptr, 0x33, 1, 0, "A", nullptr, PF_C, "get_3dprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {193, "E_CENTER", nullptr, P_COMPOUND, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x33, 1, 0, "A", nullptr, PF_C, "get_3dprops", nullptr, nullptr, nullptr, nullptr, "box:fvec geo:fvec mass:fvec", nullptr, 0x5, 0},
    {194, "M_CENTER", nullptr, P_COMPOUND, 1, 1, nullptr, nullptr, nullptr, nullptr, 0x233, 1, 0, "A", nullptr, PF_C, "get_3dprops", nullptr, nullptr, nullptr, nullptr, "box:fvec geo:fvec mass:fvec", nullptr, 0x5, 0},
    {195, "M_XYZEXTENT", nullptr, P_FVEC, 1, 1, "6:0", nullptr, nullptr, nullptr, 0x233, 1, 0, nullptr, nullptr, PF_C, "get_geo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {196, "A_RACEMAT", nullptr, P_BYTE, 2, 1, "0", nullptr, nullptr, "undef:racemat:pure", 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {197, "B_RACEMAT", nullptr, P_BYTE, 3, 1, "0", nullptr, nullptr, "undef:racemat:pure", 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {198, "B_COLOR", nullptr, P_ZVEC, 3, 1, "2:white", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_C, "get_bcolor", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {199, "M_MOL_NUMBER", nullptr, P_SHORT, 1, 1, "0", nullptr, nullptr, nullptr, 0x203, 1, 0, nullptr, nullptr, PF_C, "get_mprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {200, "R_MOL_NUMBER", nullptr, P_SHORT, 4, 1, "0", nullptr, nullptr, nullptr, 0x1203, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {201, "E_SMILES", "SMILES", P_STRING, 0, 1, nullptr, nullptr, "A_SYMBOL A_TYPE B_TYPE B_ORDER A_ELEMENT A_NOM_CHARGE A_LABSTEREO B_LABSTEREO A_ISOTOPE", nullptr, 0x7, 1, 0, nullptr, "Encoded structure in SMILES format", PF_C, "get_smiles", nullptr, nullptr, nullptr, nullptr, nullptr, "usearo 0", 0x0, 0},
    {202, "M_XYEXTENT", nullptr, P_FVEC, 1, 1, "4:0", nullptr, nullptr, nullptr, 0x203, 1, 0, nullptr, nullptr, PF_C, "get_geo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {203, "E_METHOD", nullptr, P_STRING, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {204, "A_TEXTLABEL", nullptr, P_COMPOUND, 2, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, "label:string", nullptr, 0x5, 0},
    {205, "E_ENERGY", nullptr, P_DOUBLE, 0, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {206, "E_DBASE", nullptr, P_COMPOUND, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, "database:string host:string port:int table:string oid:int time:int", nullptr, 0x5, 0},
    {207, "B_ISALPHAARO", nullptr, P_BOOL, 3, 1, "0", nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {208, "E_SCREEN", "SCREEN", P_BVEC, 0, 1, "0:0", "0", nullptr, nullptr, 0x1203, 1, 0, nullptr, nullptr, PF_TCLSCRIPT, "get_screen", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {209, "E_CHIRAL", nullptr, P_IPAIR, 0, 1, "0", nullptr, nullptr, nullptr, 0x7, 1, 0, nullptr, nullptr, PF_C, "get_stereo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {210, "B_ISAROMATIC", nullptr, P_BOOL, 3, 1, "0", nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {211, "A_ISAROMATIC", nullptr, P_BOOL, 2, 1, "0", nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {212, "E_HASHS2Y", nullptr, P_UINT8, 0, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_ehash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {213, "A_RESIDUE", nullptr, P_COMPOUND, 2, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, "atomtag:string grouptag:string groupindex:int", nullptr, 0x5, 0},
    {214, "M_HGRPOP_A", nullptr, P_IVEC, 1, 1, nullptr, nullptr, "A_HASH A_MOL_NUMBER", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgpop", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {215, "M_HGRPOP_AS", nullptr, P_IVEC, 1, 1, nullptr, nullptr, "A_HASHS A_MOL_NUMBER", nullptr, 0xb, 1, 0, nullptr, nullptr, PF_C, "get_hgpop", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {216, "A_SHIELDING", nullptr, P_DOUBLE, 2, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {217, "E_OWNER", nullptr, P_STRING, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {218, "E_ACCESS", nullptr, P_BYTE, 0, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {219, "M_POINTGROUP", nullptr, P_SHORTSTRING, 1, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {220, "M_CHARACTER", nullptr, P_BYTE, 1, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {221, "A_DISTANCE", nullptr, P_FVEC, 2, 1, nullptr, nullptr, nullptr, nullptr, 0x33, 1, 0, "A", nullptr, PF_C, "get_adist", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {222, "A_SHIELD_TENSOR", nullptr, P_TENSOR, 2, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {223, "B_BONDSTR", nullptr, P_SHORTSTRING, 3, 1, nullptr, nullptr, nullptr, nullptr, 0x7, 1, 0, nullptr, nullptr, PF_C, "get_bondstr", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {224, "B_RINGSIZE", nullptr, P_BIT, 3, 1, "0", nullptr, nullptr, nullptr, 0x1003, 1, 0, nullptr, nullptr, PF_C, "get_rprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {225, "S_LABEL", nullptr, P_INT, 5, 1, "0", nullptr, nullptr, nullptr, 0x4000, 1, 0, nullptr, nullptr, PF_C, "get_sprops", "merge_label", nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {226, "P_LABEL", nullptr, P_INT, 6, 1, "0", nullptr, nullptr, nullptr, 0x2000, 1, 0, nullptr, nullptr, PF_C, "get_pprops", "merge_label", nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {227, "G_LABEL", nullptr, P_INT, 7, 1, "0", nullptr, nullptr, nullptr, 0x8000, 1, 0, nullptr, nullptr, PF_C, "get_gprops", "merge_label", nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {228, "S_MOL_NUMBER", nullptr, P_SHORT, 5, 1, "0", nullptr, nullptr, nullptr, 0x4203, 1, 0, nullptr, nullptr, PF_C, "get_sprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {229, "P_MOL_NUMBER", nullptr, P_SHORT, 6, 1, "0", nullptr, nullptr, nullptr, 0x2203, 1, 0, nullptr, nullptr, PF_C, "get_pprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {230, "G_MOL_NUMBER", nullptr, P_SHORT, 7, 1, "0", nullptr, nullptr, nullptr, 0x8203, 1, 0, nullptr, nullptr, PF_C, "get_gprops", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {231, "E_GEOOPT_METHD", nullptr, P_STRING, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {232, "E_NMRSIGMA_METHD", nullptr, P_STRING, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {233, "E_UVSPECTRUM", nullptr, P_COMPOUND, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, "EXPERIMENTAL:boolean ORIGIN:string AUTHOR:string DATE:int SPECTROMETER:string PARAMETERS:string SPECIFICPARAMS:dictionary PAGE:string REFERENCE:string PURITY:float SOURCE:string PROCEDURE:string RESOLUTION:double  FIRSTX:double LASTX:double XFACTOR:double YFACTOR:double XUNIT:string YUNIT:string #POINTS:int CODING:string SPECTRUM:fvec", nullptr, 0x205, 0},
    {234, "A_MAPPING", nullptr, P_INT, 2, 1, "0", nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {235, "E_GROUP", nullptr, P_STRING, 0, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {236, "B_TEXTLABEL", nullptr, P_UNKNOWN, 3, 1, nullptr, nullptr, nullptr, nullptr, 0x0, 1, 0, nullptr, nullptr, PF_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {237, "A_INAMIDE", nullptr, P_BOOL, 2, 1, "0", nullptr, "A_ELEMENT B_TYPE B_ORDER", nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_inamide", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {238, "A_BABEL_TYPE", nullptr, P_SHORTSTRING, 2, 1, "X", nullptr, "A_ELEMENT B_TYPE B_ORDER A_TYPE", nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_babel", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
    {239, "E_CONNECTIVITY", nullptr, P_BOOL, 0, 1, "0", nullptr, nullptr, nullptr, 0x3, 1, 0, nullptr, nullptr, PF_C, "get_econ", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x5, 0},
};

/* The compiled functions the table names. Each is bound when the library holds it; a
 * definition whose function is not there yet fails when a value is computed. */
extern "C" {
// Eight rows name it: M_HASH and its X, S, SX, Y, SY, Z and S2Y variants, all P_UINT8 with mask
// 0x3. The access record is its only argument, so that has to tell which variant is wanted. Like
// the other declarations in this block it is a weak reference: if nothing linked defines it, its
// address is null, so test it before a call.
int TSgetMolHash(PropAccess *pac) __attribute__((weak));
// Serves six atom rows of two value types: A_SHELLELECTRONS, A_IUPAC_GROUP and A_PSE_ROW are
// P_BYTE, while A_VDW_RADIUS, A_COVALENCY_RADIUS and A_WEIGHT are P_FLOAT. An implementation
// therefore has to store by the type of the requested definition. A_PICENTER lists A_PSE_ROW as a
// dependency, so that row is also an input to another computation.
int TSgetTableProp(PropAccess *pac) __attribute__((weak));
// Only A_XY names it, a P_FPAIR whose default and magic text are both 123456.0, so a value left at
// the default also equals the magic value. The row has an empty invalidation mask, a time-out of 5
// and its own merge function, merge_2dcoord, bound in the second array below.
int get_2dcoord(PropAccess *pac) __attribute__((weak));
// Covers three rows in three classes: B_LENGTH is a single P_FLOAT, while E_CENTER and M_CENTER
// are compounds with the same three parts, box, geo and mass, each an fvec. The two compound texts
// have to stay alike if one body fills both. Masks are 0x33, with M_CENTER adding 0x200; none of
// the three has a default text.
int get_3dprops(PropAccess *pac) __attribute__((weak));
// Named by A_COLIDX alone, a P_IDX with default 0 and mask 0x3. The text colour is a separate row,
// A_COLOR, with a function of its own, and neither row lists the other as a dependency, so the
// table sets no order between the two.
int get_acolidx(PropAccess *pac) __attribute__((weak));
// Named by A_COLOR alone, a P_STRING with the default "black". Its mask is 0x0, where the index
// row A_COLIDX has 0x3, so the two are not invalidated on the same terms. The bond counterpart,
// get_bcolor, yields a P_ZVEC instead of one string, so the two bodies are not interchangeable.
int get_acolor(PropAccess *pac) __attribute__((weak));
// Shared by A_CSPECIAL and A_SYMVISIBLE, both P_BOOL, and by A_HSPECIAL, which is P_BYTE and can
// hold more than yes or no. All three default to 0 and carry mask 0x3, and none lists a
// dependency, so anything the function reads has to be obtained by the function itself.
int get_adisp(PropAccess *pac) __attribute__((weak));
// Named by A_DISTANCE alone, a P_FVEC per atom with unit A and no default text. Its mask 0x33 is
// the one that B_LENGTH, B_DIHEDRAL, B_TORSION and E_XYZEXTENT carry too, so these values are
// dropped together.
int get_adist(PropAccess *pac) __attribute__((weak));
// Five rows name it: A_HASH, A_HASHX, A_HASHS, A_HASHSX and A_HASHZ. There is no Y variant for
// atoms, unlike for molecules. Each of the five is the dependency of a matching A_HGROUP row and
// of a matching E_HGRPOP row, so a change in these values reaches get_hgroup and get_hgpop, and
// get_hcount behind the latter.
int get_ahash(PropAccess *pac) __attribute__((weak));
// Named by A_ALLENE alone. The value is a P_BYTE with an enumeration of four words, no, terminal,
// odd and even, and the default text is 0. The order of the words belongs to the stored values, so
// a new word goes at the end rather than between existing ones.
int get_allenic(PropAccess *pac) __attribute__((weak));
// Named by A_POSS_STEREO alone, with mask 0x7. The words of its enumeration are the same five, in
// the same order, as those of B_POSS_STEREO, which has the separate function get_bposs. Keep both
// texts alike, so that a number means the same for an atom as for a bond.
int get_aposs(PropAccess *pac) __attribute__((weak));
// Fifteen atom rows name it, from counts such as A_HCOUNT and A_VALENCE to A_SYMBOL, A_LABEL and
// the compound A_SEARCHINFO. Value types range over byte, short, int, bool, strings, a cvec and a
// compound. Eleven of the rows have mask 0x3; A_ELEMENT, A_SYMBOL, A_LABEL and A_SEARCHINFO have
// 0x0. A failure here thus touches both basic and derived atom data.
int get_aprops(PropAccess *pac) __attribute__((weak));
// Named by A_RADICAL alone, a P_BYTE with four enumeration entries. Two of them have a second
// spelling after a comma: "no,none" and "singlet,yes". The mask is 0x0, so the table asks for no
// invalidation of a value once it is set, in contrast to neighbouring rows such as A_VALENCE with
// 0x3.
int get_aradical(PropAccess *pac) __attribute__((weak));
// Named by A_BABEL_TYPE alone, a P_SHORTSTRING with default X. The row lists A_ELEMENT, B_TYPE,
// B_ORDER and A_TYPE as dependencies. If the function starts to read a further property, add that
// to the list as well, since the table is where such needs are declared.
int get_babel(PropAccess *pac) __attribute__((weak));
// Named by B_CLASS alone, a P_BIT whose enumeration starts with a caret, as the other P_BIT rows
// with an enumeration do. Such a value can combine several of the named bits, so inserting a word
// in the middle of the list would shift the meaning of the later ones.
int get_bclass(PropAccess *pac) __attribute__((weak));
// Named by B_COLOR alone, a P_ZVEC with the default text "2:white", where A_COLOR holds a single
// string. Its mask is 0x0 like that of A_COLOR, but the start-up flags differ: 0x5 here against
// 0x105 there.
int get_bcolor(PropAccess *pac) __attribute__((weak));
// Named by B_FLAGS alone, a P_BIT with default 0 and mask 0x0. The atom counterpart, A_FLAGS, has
// PF_NONE and no function at all, so bond flags can be computed on demand but atom flags cannot.
// The placeholder words bit0, bit9 and so on keep the later names at their positions.
int get_bflags(PropAccess *pac) __attribute__((weak));
// Serves B_HASH and B_HASHS, which have width 2: each takes two neighbouring slots per bond, so
// both have to be filled. B_HGROUP and B_HGROUPS, which depend on them, have width 2 as well.
// There are no X variants for bonds, unlike for atoms and molecules.
int get_bhash(PropAccess *pac) __attribute__((weak));
// Named by B_BONDSTR alone, a P_SHORTSTRING without a default text and with mask 0x7. A_CHRGSTR is
// the similar atom row, with the same mask, but it is a P_STRING and has its own function,
// get_chrgstr.
int get_bondstr(PropAccess *pac) __attribute__((weak));
// Named by B_POSS_STEREO alone, the bond partner of A_POSS_STEREO: same P_BYTE type, same five
// words and same mask 0x7. It has a function of its own, unlike the pairs such as A_CIPSTEREO and
// B_CIPSTEREO, where one function covers both classes, so a change to the rule has to be made here
// and in get_aposs.
int get_bposs(PropAccess *pac) __attribute__((weak));
// Serves four bond rows and one atom row, A_BOND_RANGE. B_SEQ_NUMBER and B_ATOMS have width 2 and
// so fill two slots per bond, whereas B_LABEL and B_PERIPHERAL fill one. B_LABEL also differs in
// its mask, 0x0 instead of 0x3, and in having a merge function, merge_label.
int get_bprops(PropAccess *pac) __attribute__((weak));
// Three rows on three levels name it: A_NOM_CHARGE per atom as P_BYTE, M_CHARGE and E_CHARGE as
// P_SHORT. The atom row has mask 0x0, while E_CHARGE has 0x3 and M_CHARGE 0x203. A_NOM_CHARGE is
// also a dependency of A_PICENTER, A_EQUIL_CHARGE and E_SMILES.
int get_chrg(PropAccess *pac) __attribute__((weak));
// Named by A_CHRGSTR alone, a P_STRING with no default text. Its mask is 0x7, wider than the 0x3
// of E_CHARGE, and the row declares no dependency on A_NOM_CHARGE, so the table alone does not
// ensure that a charge has been computed first.
int get_chrgstr(PropAccess *pac) __attribute__((weak));
// Shared by A_CIPSTEREO and B_CIPSTEREO, so one body handles both atoms and bonds. Both are P_BYTE
// with default 0 and mask 0x7, but their words differ: S and R for atoms, E and Z for bonds, with
// undef between them in both.
int get_cipstereo(PropAccess *pac) __attribute__((weak));
// Four P_INT rows of the ensemble name it: E_NATOMS, E_NBONDS, E_NORM_ATOMS and E_NORM_BONDS, all
// with mask 0x3 and default 0. The number of molecules, E_NMOLECULES, is not among them: that
// comes from get_mprops and has mask 0x203. Per-molecule counts such as M_NATOMS come from
// get_mprops as well.
int get_counts(PropAccess *pac) __attribute__((weak));
// Named by B_DIHEDRAL alone, a P_FLOAT in degrees with mask 0x33. The row has no default text,
// unlike most other P_FLOAT rows, whose text is 0. B_TORSION has the same type, unit and mask but
// its own function, get_torsion.
int get_dihedral(PropAccess *pac) __attribute__((weak));
// Shared by A_DLSTEREO and B_CTSTEREO, whose names, unlike those of the CIPSTEREO pair, do not
// show that they belong together. Words are L, undef, D for atoms and cis, undef, trans for bonds.
// Both rows have mask 0x7 and default 0.
int get_dlstereo(PropAccess *pac) __attribute__((weak));
// Named by E_CONNECTIVITY, the last row of the table: a single P_BOOL for the ensemble with
// default 0 and mask 0x3. It declares no dependencies.
int get_econ(PropAccess *pac) __attribute__((weak));
// Seven ensemble rows name it: E_HASH, E_HASHX, E_HASHS, E_HASHSX, E_HASHY, E_HASHSY and
// E_HASHS2Y. These match the molecule variants of TSgetMolHash except that there is no Z form
// here. No row lists the molecule hashes as a dependency of these, and no row depends on an
// ensemble hash either.
int get_ehash(PropAccess *pac) __attribute__((weak));
// Named by A_EQUIL_CHARGE alone, which depends on A_NOM_CHARGE and A_PICENTER. The chain goes
// further: A_PICENTER needs A_FREE_ELECTRONS and A_PSE_ROW, so a computed charge can draw on
// get_chrg, get_picenter, get_freel and TSgetTableProp. If one of them is absent, this value may
// fail although its own function is bound.
int get_equchrg(PropAccess *pac) __attribute__((weak));
// Named by A_FREE_ELECTRONS alone, a P_BYTE with default 0. Its mask is 0x0, although A_XYZ and
// A_PICENTER list it as a dependency and have non-zero masks themselves. It shares start-up flags
// 0x8085 with A_NOM_CHARGE and A_ELEMENT.
int get_freel(PropAccess *pac) __attribute__((weak));
// Serves E_STDBLE, a P_FLOAT with default 1.0, and four extents held as P_FVEC. The XY extents
// have default "4:0" and the XYZ extents "6:0", so the length of the result depends on the row.
// Masks follow the same split: 0x3 and 0x203 for XY, 0x33 and 0x233 for XYZ, the larger one being
// that of the molecule row.
int get_geo(PropAccess *pac) __attribute__((weak));
// Serves G_LABEL and G_MOL_NUMBER in class 7. The label has mask 0x8000, and the molecule number
// has 0x8203, that is the same bit plus the 0x203 seen on the other MOL_NUMBER rows. Only the
// label has a merge function.
int get_gprops(PropAccess *pac) __attribute__((weak));
// Ten ensemble rows name it, and each depends on exactly one population row: E_NAHASH on
// E_HGRPOP_A, E_NBHASHS on E_HGRPOP_BS, E_NMHASHSX on E_HGRPOP_MSX. So it comes third in a chain,
// after a hash function and get_hgpop. E_HGRPOP_AZ has no counting row.
int get_hcount(PropAccess *pac) __attribute__((weak));
// Thirteen rows name it, each a P_IVEC without a default text and each depending on one hash row.
// Eleven belong to the ensemble; M_HGRPOP_A and M_HGRPOP_AS belong to the molecule and also need
// A_MOL_NUMBER to know which atoms go together. Their mask is 0xb, against 0x3 for the hashes they
// are built from.
int get_hgpop(PropAccess *pac) __attribute__((weak));
// Fifteen rows in classes 1, 2 and 3 name it, each turning one hash into a P_IDX. Atom and bond
// rows also depend on A_MOL_NUMBER or B_MOL_NUMBER, while molecule rows need the hash alone. The
// two bond rows have width 2, like the hashes behind them, so an index is due for both slots.
int get_hgroup(PropAccess *pac) __attribute__((weak));
// Named by A_HYDROGENS_NEEDED alone, a P_BYTE with default 0 and mask 0x3. It is a separate
// function from get_aprops, which gives the related A_HCOUNT and A_FREE_VALENCE, and no row lists
// it as a dependency.
int get_hnorm(PropAccess *pac) __attribute__((weak));
// Shared by A_HASHSTEREO and B_HASHSTEREO, both P_BYTE with the words M, undef and P. Default is 0
// but magic is 99, so a value left at 0 still counts as different from the magic value. The mask
// 0x7 is wider than the 0x4 of the LABSTEREO rows, which use the same default and magic.
int get_hstereo(PropAccess *pac) __attribute__((weak));
// Named by A_INAMIDE alone, a P_BOOL that depends on A_ELEMENT, B_TYPE and B_ORDER. The last two
// have PF_NONE and no function, so nothing here can compute them: they have to be present or fall
// back on their defaults.
int get_inamide(PropAccess *pac) __attribute__((weak));
// Shared by A_LABSTEREO and B_LABSTEREO, the only rows with mask 0x4. Default is 0 and magic 99,
// so the two can be told apart. The bond row accepts the extra spellings MI and PL. E_SMILES
// depends on both rows, so a fault here also shows up in the text that get_smiles makes.
int get_labstereo(PropAccess *pac) __attribute__((weak));
// Six rows name it: weight, formula and element count, each once for the ensemble and once per
// molecule. The types are P_FLOAT, P_STRING and P_SVEC. Ensemble rows have mask 0x3 and molecule
// rows 0x203. The weight of a single atom is another matter: A_WEIGHT comes from TSgetTableProp.
int get_molw(PropAccess *pac) __attribute__((weak));
// Twelve rows in four classes name it: the ensemble's E_NMOLECULES, five molecule rows, three atom
// rows and three bond or atom label and number rows beside them. All have mask 0x203 except
// M_LABEL with 0x200. A_MOL_NUMBER and B_MOL_NUMBER feed the group functions, so many hash
// groupings rest on this one.
int get_mprops(PropAccess *pac) __attribute__((weak));
// Named by E_NAME alone, a P_STRING with neither default nor magic text and with mask 0x0.
// E_MOLNAME and M_MOLNAME have PF_NONE, so this is the only one of the three names that can be
// computed.
int get_name(PropAccess *pac) __attribute__((weak));
// Named by A_PICENTER alone, a P_BOOL with five dependencies: A_FREE_ELECTRONS, A_NOM_CHARGE,
// B_TYPE, B_ORDER and A_PSE_ROW. The last comes from TSgetTableProp. The result is itself an input
// of A_EQUIL_CHARGE, so a new rule here also changes the values of get_equchrg.
int get_picenter(PropAccess *pac) __attribute__((weak));
// Serves P_LABEL and P_MOL_NUMBER in class 6, with masks 0x2000 and 0x2203. It is built like
// get_sprops and get_gprops: one P_INT label with merge_label, and one P_SHORT molecule number
// without a merge function.
int get_pprops(PropAccess *pac) __attribute__((weak));
// The function with the most rows, twenty-five, spread over ensemble, atom, bond and ring. All
// have mask 0x1003 except R_LABEL with 0x1000 and R_MOL_NUMBER with 0x1203. Only R_ATOMS and
// R_BONDS declare dependencies, on the labels they list: A_LABEL for the one, B_LABEL and B_TYPE
// for the other. Without this function no ring property in the table can be computed.
int get_rprops(PropAccess *pac) __attribute__((weak));
// Named by E_SMILES alone, the one row with a parameter text, "usearo 0", and a description. It
// lists nine dependencies. A_SYMBOL and A_ELEMENT come from get_aprops, A_NOM_CHARGE from get_chrg
// and the two LABSTEREO rows from get_labstereo; A_TYPE, B_TYPE, B_ORDER and A_ISOTOPE have no
// function. The start-up flags are 0x0, where most rows have 0x5.
int get_smiles(PropAccess *pac) __attribute__((weak));
// Serves S_LABEL and S_MOL_NUMBER in class 5, with masks 0x4000 and 0x4203. The label can be
// merged by merge_label; the molecule number has no merge function.
int get_sprops(PropAccess *pac) __attribute__((weak));
// Serves three rows with mask 0x7. A_STEREOINFO and B_STEREOINFO are P_BIT and can hold several
// marks at once; their lists differ in the middle, st_rs and st_dl against st_ez and st_cistrans.
// E_CHIRAL is a P_IPAIR for the whole ensemble, so the same function also yields a pair of
// numbers.
int get_stereo(PropAccess *pac) __attribute__((weak));
// Named by B_TORSION alone, a P_FLOAT in degrees with mask 0x33 and no default text. B_TYPE has
// separate words for dihedral and torsional bonds, and in the same way the two angles have
// separate rows and functions.
int get_torsion(PropAccess *pac) __attribute__((weak));

// Only A_XY names it. Merge functions take a destination and a source access, in that order, and
// swapping them would still compile because both have the same type.
int merge_2dcoord(PropAccess *dst, PropAccess *src) __attribute__((weak));
// Shared by the seven LABEL rows: A, B, M, R, S, P and G, all P_INT with default 0. A_MOL_LABEL
// and B_MOL_LABEL have no merge function, although their names look alike. One body serves seven
// classes, so nothing in it may assume a list of atoms.
int merge_label(PropAccess *dst, PropAccess *src) __attribute__((weak));
// Only A_XYZ names it. That row takes its values from get_3dcoord, of type PF_DYNC with a module
// object, which has no entry in the function array below. Merging is bound here all the same, so
// it does not depend on that module being bound as a compiled function.
int TSmerge3Dcoords(PropAccess *dst, PropAccess *src) __attribute__((weak));
}

// Maps the function text of a PF_C row to an address: E_WEIGHT holds "get_molw", and the entry
// with that text gives get_molw. The spelling must match the row exactly. An address is null if
// the function is not linked in, so a scan has to stop at the null name, never at a null function,
// or it would miss later entries. get_3dcoord, get_cas and get_screen are absent because their
// rows are PF_DYNC or PF_TCLSCRIPT. A new PF_C function needs a declaration above, an entry here
// and its row.
const PropFuncBinding propdata_functions[] = {
    {"TSgetMolHash", TSgetMolHash},
    {"TSgetTableProp", TSgetTableProp},
    {"get_2dcoord", get_2dcoord},
    {"get_3dprops", get_3dprops},
    {"get_acolidx", get_acolidx},
    {"get_acolor", get_acolor},
    {"get_adisp", get_adisp},
    {"get_adist", get_adist},
    {"get_ahash", get_ahash},
    {"get_allenic", get_allenic},
    {"get_aposs", get_aposs},
    {"get_aprops", get_aprops},
    {"get_aradical", get_aradical},
    {"get_babel", get_babel},
    {"get_bclass", get_bclass},
    {"get_bcolor", get_bcolor},
    {"get_bflags", get_bflags},
    {"get_bhash", get_bhash},
    {"get_bondstr", get_bondstr},
    {"get_bposs", get_bposs},
    {"get_bprops", get_bprops},
    {"get_chrg", get_chrg},
    {"get_chrgstr", get_chrgstr},
    {"get_cipstereo", get_cipstereo},
    {"get_counts", get_counts},
    {"get_dihedral", get_dihedral},
    {"get_dlstereo", get_dlstereo},
    {"get_econ", get_econ},
    {"get_ehash", get_ehash},
    {"get_equchrg", get_equchrg},
    {"get_freel", get_freel},
    {"get_geo", get_geo},
    {"get_gprops", get_gprops},
    {"get_hcount", get_hcount},
    {"get_hgpop", get_hgpop},
    {"get_hgroup", get_hgroup},
    {"get_hnorm", get_hnorm},
    {"get_hstereo", get_hstereo},
    {"get_inamide", get_inamide},
    {"get_labstereo", get_labstereo},
    {"get_molw", get_molw},
    {"get_mprops", get_mprops},
    {"get_name", get_name},
    {"get_picenter", get_picenter},
    {"get_pprops", get_pprops},
    {"get_rprops", get_rprops},
    {"get_smiles", get_smiles},
    {"get_sprops", get_sprops},
    {"get_stereo", get_stereo},
    {"get_torsion", get_torsion},
    {nullptr, nullptr},
};

// Kept apart from the array above because a merge function takes two accesses and so has another
// pointer type. Three entries cover the nine rows with a merge function: merge_label seven, the
// two coordinate functions one each. Here too an address can be null while the name is present,
// and the null name marks the end, so new entries go before it.
const PropMergeBinding propdata_merge_functions[] = {
    {"merge_2dcoord", merge_2dcoord},
    {"merge_label", merge_label},
    {"TSmerge3Dcoords", TSmerge3Dcoords},
    {nullptr, nullptr},
};
