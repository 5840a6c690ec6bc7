-- Set-up of a database for the toolkit's relational store: column types, server functions, the
-- control tables and the standard tables with their registrations, rules and rights.
-- Run once, by the role that is to own the tables (no superuser rights needed), on an empty
-- database: scripts/dbsetup.sh DATABASE, or psql -v ON_ERROR_STOP=1 -d DATABASE -f schema.sql.
-- Everything is created in one transaction; a second run fails and changes nothing.

BEGIN;

-- Every row of the store has an oid, drawn from one sequence for all tables.
CREATE SEQUENCE tvx_oid_seq MINVALUE 16384 MAXVALUE 4294967295 NO CYCLE;
GRANT USAGE ON SEQUENCE tvx_oid_seq TO PUBLIC;

-- ---- Column types ----
-- Points in time (written as local time with its offset), names (of any length: definition names
-- run to 32 characters and document titles further; names cut short would make different ones
-- equal) and short strings of at most 8 characters, and the column types that the value types name
-- for single values and arrays ("...a").
CREATE DOMAIN abstime AS timestamp(0) with time zone;
CREATE DOMAIN char16 AS text;
CREATE DOMAIN char8 AS varchar(8);
CREATE DOMAIN int1 AS smallint CHECK (VALUE BETWEEN -128 AND 255);
CREATE DOMAIN uint4 AS bigint CHECK (VALUE BETWEEN 0 AND 4294967295);
CREATE DOMAIN uint8 AS text CHECK (VALUE ~ '^[0-9a-fA-F]{1,16}$');  -- 64-bit codes in hexadecimal
CREATE DOMAIN bsob AS text;        -- an ensemble as blob text
CREATE DOMAIN midx AS text;        -- ensemble and molecule index "(e_nth e_idx m_nth m_idx)"
CREATE DOMAIN ipoint AS text;      -- integer pair "(x y)"
CREATE DOMAIN iquad AS text;       -- integer quadruple "(x y w h)"
CREATE DOMAIN filename AS text;

CREATE DOMAIN float4a AS float4[];
CREATE DOMAIN float8a AS float8[];
CREATE DOMAIN boola AS bool[];
CREATE DOMAIN int1a AS smallint[];
CREATE DOMAIN int2a AS int2[];
CREATE DOMAIN int4a AS int4[];
CREATE DOMAIN uint4a AS bigint[];
CREATE DOMAIN uint8a AS text[];
CREATE DOMAIN texta AS text[];
CREATE DOMAIN char8a AS text[];
CREATE DOMAIN midxa AS text[];
CREATE DOMAIN ipointa AS text[];
CREATE DOMAIN iquada AS text[];
CREATE DOMAIN pointa AS point[];
CREATE DOMAIN bsoba AS text[];
CREATE DOMAIN filenamea AS text[];
CREATE DOMAIN abstimea AS timestamp(0) with time zone[];
-- Arrays of vector values.
CREATE DOMAIN int1aa AS smallint[];
CREATE DOMAIN int2aa AS int2[];
CREATE DOMAIN int4aa AS int4[];
CREATE DOMAIN uint4aa AS bigint[];
CREATE DOMAIN float4aa AS float4[];
CREATE DOMAIN float8aa AS float8[];
CREATE DOMAIN textaa AS text[];
CREATE DOMAIN pointaa AS point[];

-- ---- Server functions ----

-- Access lists of rows: items "=r" (everybody may read) or "=" (may not), "user NAME=rights" and
-- "group NAME=rights". The current user's own item decides; else any group item of a group the
-- user belongs to that grants reading; else the item for everybody. A row without a list is open.
CREATE FUNCTION readok(acl text[]) RETURNS boolean LANGUAGE plpgsql STABLE AS $$
DECLARE
    item text;
    parts text[];
    by_group boolean := false;
    by_all boolean := false;
BEGIN
    IF acl IS NULL OR cardinality(acl) = 0 THEN
        RETURN true;
    END IF;
    IF (SELECT rolsuper FROM pg_catalog.pg_roles WHERE rolname = current_user) THEN
        RETURN true;
    END IF;
    FOREACH item IN ARRAY acl LOOP
        parts := regexp_match(item, '^user (.*)=([A-Za-z]*)$');
        IF parts IS NOT NULL AND parts[1] = current_user THEN
            RETURN strpos(parts[2], 'r') > 0;
        END IF;
        parts := regexp_match(item, '^group (.*)=([A-Za-z]*)$');
        IF parts IS NOT NULL AND strpos(parts[2], 'r') > 0 AND EXISTS (
                SELECT 1 FROM pg_catalog.pg_roles g
                WHERE g.rolname = parts[1] AND pg_catalog.pg_has_role(current_user, g.oid, 'MEMBER')) THEN
            by_group := true;
        END IF;
        parts := regexp_match(item, '^=([A-Za-z]*)$');
        IF parts IS NOT NULL AND strpos(parts[1], 'r') > 0 THEN
            by_all := true;
        END IF;
    END LOOP;
    RETURN by_group OR by_all;
END $$;

CREATE FUNCTION readbad(acl text[]) RETURNS boolean LANGUAGE sql STABLE AS $$ SELECT NOT readok(acl) $$;

-- Equality of names ignoring letter case and every character but letters and digits, for look-ups
-- of enumerated values.
CREATE FUNCTION lazyeq(a text, b text) RETURNS boolean LANGUAGE sql IMMUTABLE AS $$
    SELECT lower(regexp_replace(a, '[^[:alnum:]]', '', 'g')) = lower(regexp_replace(b, '[^[:alnum:]]', '', 'g'))
$$;

-- ---- Control tables ----

CREATE TABLE tvx_ctl (
    oid oid NOT NULL DEFAULT nextval('tvx_oid_seq')::oid UNIQUE,
    relname text NOT NULL UNIQUE,
    fakename text,
    date abstime,
    author text,
    email text,
    tabletype int4 NOT NULL DEFAULT 0,
    protected bool NOT NULL DEFAULT false,
    querytime abstime,
    refrelname text DEFAULT '',
    logged bool NOT NULL DEFAULT false,
    memo text DEFAULT ''
);

CREATE TABLE tvx_doc (
    oid oid NOT NULL DEFAULT nextval('tvx_oid_seq')::oid UNIQUE,
    objoid oid,
    objtable text,
    docoid oid,
    doctable text
);

CREATE TABLE tvx_lo (
    oid oid NOT NULL DEFAULT nextval('tvx_oid_seq')::oid UNIQUE,
    relname text,
    looid oid NOT NULL UNIQUE,
    refcnt int4 NOT NULL DEFAULT 1,
    lotype int4
);

CREATE TABLE tvx_log (
    oid oid NOT NULL DEFAULT nextval('tvx_oid_seq')::oid UNIQUE,
    username text,
    email text,
    hostname text,
    hostaddr text,
    dbname text,
    relname text,
    logtime abstime,
    command text
);

-- The registry, document links and large objects are kept by every user of the store; the access
-- log is written by all and read by its owner.
GRANT SELECT, INSERT, UPDATE, DELETE ON tvx_ctl, tvx_doc, tvx_lo TO PUBLIC;
GRANT INSERT ON tvx_log TO PUBLIC;

-- A new large object holding data, which the roles named in readers may read besides its owner
-- (an empty name: everybody; names of roles that do not exist are passed over), registered with
-- reference count 1 for a table unless relname is null; its oid.
CREATE FUNCTION tvx_lo_new(data bytea, relname text, kind int4, readers text[]) RETURNS oid LANGUAGE plpgsql AS $$
DECLARE
    lo oid;
    reader text;
BEGIN
    lo := pg_catalog.lo_from_bytea(0, data);
    FOREACH reader IN ARRAY coalesce(readers, '{}'::text[]) LOOP
        IF reader = '' THEN
            EXECUTE format('GRANT SELECT ON LARGE OBJECT %s TO PUBLIC', lo);
        ELSIF reader <> current_user AND EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = reader) THEN
            -- (the creator owns the object and reads it without a grant)
            EXECUTE format('GRANT SELECT ON LARGE OBJECT %s TO %I', lo, reader);
        END IF;
    END LOOP;
    IF relname IS NOT NULL THEN
        INSERT INTO tvx_lo (relname, looid, refcnt, lotype) VALUES (relname, lo, 1, kind);
    END IF;
    RETURN lo;
END $$;

-- ---- Standard tables ----

-- Ensembles; also the scratch table of substructure searches.
CREATE TABLE "Molecules" (
    oid oid NOT NULL DEFAULT nextval('tvx_oid_seq')::oid UNIQUE,
    oidcopy oid,
    "E_NAME" text,
    "E_HASHY" uint8,
    "E_HASHSY" uint8,
    structure oid NOT NULL DEFAULT 0,
    direct bsob,
    hacl text[],
    bacl text[]
);
CREATE INDEX "Molecules_hashy" ON "Molecules" ("E_HASHY");
-- Rows are read back by their oidcopy: without an index every read would scan the table.
CREATE INDEX "Molecules_oidcopy" ON "Molecules" (oidcopy);
CREATE TABLE tvx_mol (LIKE "Molecules" INCLUDING DEFAULTS INCLUDING CONSTRAINTS);
ALTER TABLE tvx_mol ADD UNIQUE (oid);

-- Marks a scratch structure for the substructure search of this session; its oid.
CREATE FUNCTION set_ss(m tvx_mol) RETURNS bigint LANGUAGE sql AS $$
    SELECT set_config('tvx.ssoid', m.oid::text, false)::bigint
$$;

-- The biography columns that every definition table begins with.
CREATE TABLE tvx_biography (
    oid oid NOT NULL DEFAULT nextval('tvx_oid_seq')::oid UNIQUE,
    name char16,
    author text,
    email text,
    vers text,
    date abstime,
    regid int4 DEFAULT 0,
    comment text,
    checksum text,
    pubkey text,
    signature text
);

CREATE TABLE "Props" (
    LIKE tvx_biography INCLUDING DEFAULTS,
    showname bool DEFAULT false,
    ctxkey text, cextag text, cmltag text, menuname text, origname text,
    outputmode int4, outputlevel int4,
    unit text, description text, magicval text, defval text,
    valuetype int4, invalmode uint4,
    depends text, required text, helpful text, windfall text, enum text,
    attachment int4, width int4, filter text, timeout int4, flags int8, cost int4, profile text,
    precision int4, host text, port int4, paccess int4, functiontype int4,
    funcname text, mfuncname text, literature text, parameters text, defparams text, structure text,
    logmode int4, logfile text, cfuncname text, dfuncname text, vfuncname text, afuncname text,
    tclsource text, functable text,
    auxdata oid NOT NULL DEFAULT 0,
    testdata oid NOT NULL DEFAULT 0
);

CREATE TABLE "Filters" (
    LIKE tvx_biography INCLUDING DEFAULTS,
    property text, foperator int4, fmode int4, fattach int4, recog text, val1 text, val2 text, val3 text
);

CREATE TABLE "Commands" (
    LIKE tvx_biography INCLUDING DEFAULTS,
    portable bool, functype int4, functable text
);

CREATE TABLE "Datatypes" (
    LIKE tvx_biography INCLUDING DEFAULTS,
    official text, recog text, pgsingle text, pgarray text, elementsize int4, flags int8, functable text
);

CREATE TABLE "Fileformats" (
    LIKE tvx_biography INCLUDING DEFAULTS,
    official text, recog text, suffix text[], subtype int4[], flags uint4, functable text
);

-- Tools, displays and editors share one layout.
CREATE TABLE "Toolshed" (
    LIKE tvx_biography INCLUDING DEFAULTS,
    showname bool DEFAULT false,
    inittype int4, accepts int4, itcl bool, gui bool, interrupt bool, drain bool,
    reqprops text, initprocs text, seqinitprocs text, actionprocs text, endprocs text, seqendprocs text,
    abortprocs text, destructor text, auxprocs text, data text, sglyphfile text, hglyphfile text,
    initflush bool, seqinitflush bool, actionflush bool, endflush bool, seqendflush bool, abortflush bool,
    destructflush bool, privatevars text, publicvars text, commonvars text, params text,
    tclsource oid NOT NULL DEFAULT 0,
    auxfile oid NOT NULL DEFAULT 0
);
CREATE TABLE "Displays" (LIKE "Toolshed" INCLUDING DEFAULTS);
CREATE TABLE "Editors" (LIKE "Toolshed" INCLUDING DEFAULTS);

CREATE TABLE "Documentation" (
    LIKE tvx_biography INCLUDING DEFAULTS,
    data oid NOT NULL DEFAULT 0,
    doctype int4, contenttype int4, keywords text
);

-- Code of definitions: one row per piece, its bytes in the large object data, with the date and
-- author of the file it came from.
CREATE TABLE "Functions" (
    oid oid NOT NULL DEFAULT nextval('tvx_oid_seq')::oid UNIQUE,
    refoid oid, functype int4, opsys text, name char16, purpose int4,
    data oid NOT NULL DEFAULT 0,
    date abstime, author text, vers text
);
CREATE TABLE "DbFunctions" (LIKE "Functions" INCLUDING DEFAULTS);

CREATE TABLE "Directory" (LIKE tvx_biography INCLUDING DEFAULTS);

DROP TABLE tvx_biography;

-- Unique oids of the tables made with LIKE.
DO $$
DECLARE t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['Props', 'Filters', 'Commands', 'Datatypes', 'Fileformats', 'Toolshed', 'Displays',
                             'Editors', 'Documentation', 'DbFunctions', 'Directory'] LOOP
        EXECUTE format('ALTER TABLE %I ADD UNIQUE (oid)', t);
    END LOOP;
END $$;

-- ---- Registrations, delete rules and rights ----
-- As the toolkit registers a table: the owner reads, writes and adds; everybody else too (the
-- rows carry their own access lists). Deleting a row of a definition or document table deletes
-- its document links.
DO $$
DECLARE
    t record;
BEGIN
    FOR t IN SELECT * FROM (VALUES
            ('Molecules', 1), ('Props', 2), ('Filters', 3), ('Toolshed', 4), ('Displays', 5), ('Editors', 6),
            ('Commands', 8), ('Fileformats', 7), ('Datatypes', 9), ('Documentation', 10), ('Functions', 11),
            ('DbFunctions', 12), ('Directory', 13)) AS s(name, kind) LOOP
        INSERT INTO tvx_ctl (relname, fakename, date, author, email, tabletype, querytime, refrelname)
            VALUES (t.name, t.name, now(), current_user, '', t.kind, NULL, '');
        EXECUTE format('REVOKE ALL ON %I FROM PUBLIC', t.name);
        EXECUTE format('GRANT SELECT, UPDATE, DELETE, INSERT ON %I TO PUBLIC', t.name);
        IF t.kind <> 1 THEN
            EXECUTE format('CREATE RULE %I AS ON DELETE TO %I DO DELETE FROM tvx_doc WHERE tvx_doc.objoid = old.oid',
                           t.name || 'D', t.name);
        END IF;
    END LOOP;
END $$;
GRANT SELECT, UPDATE, DELETE, INSERT ON tvx_mol TO PUBLIC;

COMMIT;
