/* The core library's public interface: every record and function that modules and host programs use. */
#ifndef KVOR_H
#define KVOR_H

#include "objects/tserror.h"
#include "objects/tsglobal.h"
#include "objects/tshash.h"
#include "objects/tsstring.h"
#include "objects/tsvector.h"
#include "objects/tsutil.h"
#include "props/tsvalue.h"
#include "props/tsvaltypes.h"
#include "props/tsbio.h"
#include "objects/tsobjects.h"
#include "tsattach.h"
#include "props/tsprops.h"
#include "props/tsfiletab.h"
#include "chem/tselement.h"
#include "chem/tschemprops.h"
#include "chem/tsperception.h"
#include "chem/tslayout.h"
#include "chem/tsrings.h"
#include "chem/tsgeometry.h"
#include "chem/tshashcode.h"
#include "chem/tsstereo.h"
#include "chem/tssearch.h"
#include "objects/tssuperatom.h"
#include "db/tsnet.h"
#include "db/tsdb.h"
#include "io/tswww.h"
#include "io/tsfile.h"
#include "io/tssmiles.h"
#include "io/tsxdr.h"
#include "io/tsbinrec.h"
#include "io/tsswap.h"
#include "io/tsmdl.h"
#include "io/tstext.h"
#include "objects/tsfilebuf.h"
#include "objects/tsfileutil.h"
#include "objects/tsdebug.h"

/* Marks what a loadable module exports: modules are built with hidden symbols, so the loader sees
 * only their description record and the functions it names. */
#ifdef __cplusplus
#define KVOR_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
/* The biography of the description record of one of the toolkit's own modules. */
#define KVOR_MODULE_BIOGRAPHY(name_, version_, date_, regid_, comment_)                                   \
    {.name = const_cast<char *>(name_), .author = const_cast<char *>("Tavrix System"),                     \
     .email = const_cast<char *>("tavrix@localhost"), .version = const_cast<char *>(version_), .date = (date_), \
     .regid = (regid_), .showname = 0, .comment = const_cast<char *>(comment_), .pubkey = nullptr,         \
     .md5 = nullptr, .signature = nullptr, .sigstat = SIGNATURE_NONE}
#else
#define KVOR_MODULE_EXPORT __attribute__((visibility("default")))
#endif

#endif
