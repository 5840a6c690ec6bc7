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
#include "db/tsnet.h"
#include "io/tswww.h"
#include "io/tsfile.h"
#include "io/tssmiles.h"
#include "io/tsxdr.h"
#include "io/tsbinrec.h"
#include "io/tsswap.h"
#include "objects/tsfilebuf.h"
#include "objects/tsfileutil.h"
#include "objects/tsdebug.h"

#endif
