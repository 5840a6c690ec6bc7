// File-valued types: names from text, opening and mapping on demand, comparison, copies that
// hard-link temporary files, frees that delete only files this process made, text forms and the
// XDR form that carries the file's contents.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "io/tsxdr.h"
#include "props/values_test_util.h"

using namespace valtest;

namespace {

// A private temporary directory for the whole program, set before the library first asks.
struct PrivateTmp {
    std::string dir;
    PrivateTmp() {
        char templ[] = "/tmp/kvor_filevalues_XXXXXX";
        dir = mkdtemp(templ);
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~PrivateTmp() { std::system(("rm -rf '" + dir + "'").c_str()); }
} private_tmp;

// A directory outside every temporary directory, named relative to the working directory
// (whose path may hold characters that file names of values cannot).
struct WorkDir {
    // One per process: the tests of this program may run in parallel processes.
    std::string dir = "file_values_work_" + std::to_string(getpid());
    WorkDir() { mkdir(dir.c_str(), 0700); }
    ~WorkDir() { std::system(("rm -rf '" + dir + "'").c_str()); }
} work;

std::string write_file(const std::string &path, const std::string &contents) {
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int files_in_tmp() {
    int n = 0;
    DIR *d = opendir(private_tmp.dir.c_str());
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

pval file_value(int type, const std::string &text) {
    int status = 0;
    pval v = parse(type, text.c_str(), &status);
    EXPECT_EQ(status, 1) << text;
    return v;
}

TEST(FileValues, NamesFromText) {
    std::string path = write_file(work.dir + "/a.txt", "contents");
    struct {
        std::string text;
        const char *name;  // null: the empty value
    } cases[] = {
        {path, path.c_str()},
        {"  \"" + path + "\"  \n", path.c_str()},
        {path + " trailing words", path.c_str()},
        {path + "*rest", path.c_str()},
        {path + "-rest", path.c_str()},  // "-" is not a file-name character
        {work.dir + "/missing.txt", nullptr},
        {"", nullptr},
        {"   ", nullptr},
    };
    for (auto &c : cases) {
        for (int type : {P_FILE, P_MAPFILE}) {
            pval v = file_value(type, c.text);
            if (!c.name) {
                EXPECT_EQ(std::memcmp(&v, &pv_null, sizeof v), 0) << c.text;
                continue;
            }
            ASSERT_NE(v.f.info, nullptr) << c.text;
            EXPECT_STREQ(v.f.name, c.name);
            EXPECT_NE(v.f.info->fp, nullptr);
            EXPECT_EQ(v.f.info->len, 8u);
            EXPECT_EQ(v.f.info->mapit, type == P_MAPFILE);
            if (type == P_MAPFILE) EXPECT_EQ(std::memcmp(v.f.info->map, "contents", 8), 0);
            else EXPECT_EQ(v.f.info->map, nullptr);
            release(type, &v);
            EXPECT_TRUE(exists(path));  // a file named by data is never deleted
        }
    }
    int status = 1;
    parse(P_FILE, nullptr, &status);
    EXPECT_EQ(status, 0);
    // Defaults: blank gives the empty value, a name the opened file.
    pval d = TSvalueDefault(P_MAPFILE, path.c_str(), nullptr, "test", nullptr, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(d.f.info->map, nullptr);
    release(P_MAPFILE, &d);
    d = TSvalueDefault(P_FILE, " ", nullptr, "test", nullptr, &status);
    EXPECT_EQ(std::memcmp(&d, &pv_null, sizeof d), 0);
}

TEST(FileValues, Comparison) {
    std::string a = write_file(work.dir + "/c1", "abcdef"), b = write_file(work.dir + "/c2", "abcxyz"),
                c = write_file(work.dir + "/c3", "abc"), z1 = write_file(work.dir + "/z1", std::string("ab\0x", 4)),
                z2 = write_file(work.dir + "/z2", std::string("ab\0y", 4));
    struct {
        int type;
        std::string x, y;
        int expected;
    } cases[] = {
        {P_FILE, a, b, 0},                         // equal lengths, contents not looked at
        {P_MAPFILE, a, b, -1},                     // by contents
        {P_MAPFILE, b, a, 1},
        {P_MAPFILE, z1, z2, 0},                    // up to the first zero byte
        {P_FILE, c, a, -1},                        // shorter first
        {P_MAPFILE, a, c, 1},
        {P_FILE, a, work.dir + "/missing", 1},     // a file that cannot be opened ranks below
        {P_FILE, work.dir + "/missing", a, -1},
        {P_FILE, work.dir + "/missing", work.dir + "/missing", 0},
    };
    for (auto &cs : cases) {
        int status;
        pval x = parse(cs.type, cs.x.c_str(), &status), y = parse(cs.type, cs.y.c_str(), &status);
        EXPECT_EQ(TSvalueCompare(cs.type, &x, &y, 0, "test", nullptr, nullptr), cs.expected) << cs.x << " " << cs.y;
        release(cs.type, &x);
        release(cs.type, &y);
    }
}

TEST(FileValues, CopiesAndFrees) {
    // A temporary file named by data: copies are hard links of their own, and no free ever
    // deletes the name the data gave.
    std::string tmp = write_file(private_tmp.dir + "/given", "shared bytes");
    pval v = file_value(P_MAPFILE, tmp);
    pval copy;
    ASSERT_EQ(TSvalueDuplicate(P_MAPFILE, &copy, &v, "test", nullptr), 1);
    ASSERT_NE(copy.f.name, nullptr);
    EXPECT_STRNE(copy.f.name, v.f.name);
    std::string link = copy.f.name;
    EXPECT_EQ(link.rfind(private_tmp.dir + "/wb", 0), 0u) << link;
    EXPECT_EQ(read_file(link), "shared bytes");
    EXPECT_EQ(std::memcmp(copy.f.info->map, "shared bytes", 12), 0);
    release(P_MAPFILE, &v);
    EXPECT_TRUE(exists(tmp));
    EXPECT_EQ(read_file(link), "shared bytes");
    pval second;
    ASSERT_EQ(TSvalueDuplicate(P_MAPFILE, &second, &copy, "test", nullptr), 1);
    release(P_MAPFILE, &copy);
    EXPECT_FALSE(exists(link));  // the copy's own link is gone
    EXPECT_EQ(std::memcmp(second.f.info->map, "shared bytes", 12), 0);
    std::string second_link = second.f.name;
    release(P_MAPFILE, &second);
    EXPECT_FALSE(exists(second_link));
    EXPECT_EQ(read_file(tmp), "shared bytes");

    // Any other file: the copy names the same file, which stays unchanged.
    std::string other = write_file(work.dir + "/other", "keep me");
    v = file_value(P_FILE, other);
    ASSERT_EQ(TSvalueDuplicate(P_FILE, &copy, &v, "test", nullptr), 1);
    EXPECT_STREQ(copy.f.name, other.c_str());
    release(P_FILE, &copy);
    release(P_FILE, &v);
    EXPECT_EQ(read_file(other), "keep me");

    // Copies of the empty value are empty; freeing another field does nothing.
    pval empty = pv_null;
    ASSERT_EQ(TSvalueDuplicate(P_FILE, &copy, &empty, "test", nullptr), 1);
    EXPECT_EQ(copy.f.name, nullptr);
    release(P_FILE, &copy);
    v = file_value(P_FILE, other);
    EXPECT_EQ(TSvalueFree(P_FILE, &v, 0, "test", nullptr), 1);
    EXPECT_NE(v.f.info, nullptr);
    release(P_FILE, &v);
}

TEST(FileValues, TextForms) {
    std::string path = write_file(work.dir + "/t.dat", "x");
    pval v = file_value(P_FILE, path);
    EXPECT_EQ(text(P_FILE, &v, 0), path);
    EXPECT_EQ(text(P_FILE, &v, FORMAT_QUOTE), "\"" + path + "\"");
    EXPECT_EQ(text(P_FILE, &v, FORMAT_SQL), "'" + path + "'::File");
    int result;
    EXPECT_EQ(file_text(P_FILE, &v, 0, &result), path);
    EXPECT_EQ(result, int(path.size()));
    EXPECT_EQ(file_text(P_FILE, &v, FORMAT_NOFILE, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(file_text(P_FILE, &v, 0, &result, "<%s>"), "<" + path + ">");
    // The column text of the SQL form reads back as the same file.
    pval back;
    std::string column = text(P_FILE, &v, FORMAT_SQL);
    EXPECT_EQ(TSvalueFromSql(P_FILE, &back, column.c_str(), nullptr, "test", nullptr), 1);
    EXPECT_STREQ(back.f.name, path.c_str());
    release(P_FILE, &back);
    EXPECT_EQ(TSvalueFromSql(P_FILE, &back, nullptr, &v, "test", nullptr), 1);
    EXPECT_STREQ(back.f.name, path.c_str());
    release(P_FILE, &back);
    release(P_FILE, &v);

    // A name with a quote is quoted as any SQL text is.
    pval odd = pv_null;
    odd.f.name = const_cast<char *>("/a'b");
    EXPECT_EQ(text(P_FILE, &odd, FORMAT_SQL), "'/a''b'::File");
    pval none = pv_null;
    none.f.info = nullptr;
    EXPECT_EQ(text(P_FILE, &none, 0), "NULL");
    EXPECT_EQ(text(P_FILE, &none, FORMAT_NONULL), "");
    EXPECT_EQ(text(P_FILE, &none, FORMAT_NONULL | FORMAT_QUOTE), "\"\"");
    EXPECT_EQ(text(P_FILE, &none, FORMAT_SQL), "NULL");
    EXPECT_EQ(file_text(P_FILE, &none, 0, &result), "NULL");
    EXPECT_EQ(result, 4);
}

using Bytes = std::vector<unsigned char>;

Bytes encode_value(int type, pval *vp) {
    std::vector<char> buf(1 << 20);
    XDR x;
    xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(pvtab[type].xdr(&x, vp));
    Bytes out(buf.begin(), buf.begin() + xdr_getpos(&x));
    xdr_destroy(&x);
    return out;
}

bool decode_value(int type, Bytes bytes, pval *vp) {
    size_t n = bytes.size();
    bytes.push_back(0);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(bytes.data()), u_int(n), XDR_DECODE);
    bool ok = pvtab[type].xdr(&x, vp);
    xdr_destroy(&x);
    return ok;
}

TEST(FileValues, XdrCarriesTheContents) {
    std::string contents(10000, '\0');
    for (size_t i = 0; i < contents.size(); i++) contents[i] = char('a' + i % 23);
    std::string tmp = write_file(private_tmp.dir + "/sent", contents);
    for (int type : {P_FILE, P_MAPFILE}) {
        pval v = file_value(type, tmp);
        Bytes b = encode_value(type, &v);
        // The bytes are those of the primitive filters: flags, name, length and the contents.
        std::vector<char> ref(1 << 20);
        XDR x;
        xdrmem_create(&x, ref.data(), u_int(ref.size()), XDR_ENCODE);
        bool_t temporary = TRUE, mapped = type == P_MAPFILE;
        char *name = const_cast<char *>(tmp.c_str());
        u_int len = u_int(contents.size());
        ASSERT_TRUE(xdr_bool(&x, &temporary) && xdr_bool(&x, &mapped) && xdr_string(&x, &name, ~0u) &&
                    xdr_u_int(&x, &len) && xdr_opaque(&x, contents.data(), len));
        EXPECT_EQ(b, Bytes(ref.begin(), ref.begin() + xdr_getpos(&x)));
        xdr_destroy(&x);

        // It arrives as a new temporary file of this process with the same contents.
        pval back = pv_null;
        ASSERT_TRUE(decode_value(type, b, &back));
        ASSERT_NE(back.f.name, nullptr);
        EXPECT_STRNE(back.f.name, tmp.c_str());
        std::string received = back.f.name;
        EXPECT_EQ(read_file(received), contents);
        EXPECT_EQ(back.f.info->len, contents.size());
        EXPECT_EQ(back.f.info->mapit, type == P_MAPFILE);
        EXPECT_EQ(TSvalueCompare(type, &v, &back, 0, "test", nullptr, nullptr), 0);
        XDR fx{};
        fx.x_op = XDR_FREE;
        EXPECT_TRUE(pvtab[type].xdr(&fx, &back));
        EXPECT_EQ(std::memcmp(&back, &pv_null, sizeof back), 0);
        EXPECT_FALSE(exists(received));
        release(type, &v);
    }
    EXPECT_EQ(read_file(tmp), contents);

    // A value naming a path elsewhere: the receiver writes into a fresh temporary file, never
    // into the path the sender named.
    std::string elsewhere = write_file(work.dir + "/elsewhere", "sender's bytes");
    pval v = file_value(P_FILE, elsewhere);
    Bytes b = encode_value(P_FILE, &v);
    release(P_FILE, &v);
    write_file(elsewhere, "receiver's own file");
    pval back = pv_null;
    ASSERT_TRUE(decode_value(P_FILE, b, &back));
    EXPECT_EQ(read_file(back.f.name), "sender's bytes");
    EXPECT_EQ(read_file(elsewhere), "receiver's own file");
    release(P_FILE, &back);

    // An empty file and the empty value.
    std::string empty = write_file(work.dir + "/empty", "");
    v = file_value(P_MAPFILE, empty);
    ASSERT_NE(v.f.info, nullptr);
    b = encode_value(P_MAPFILE, &v);
    release(P_MAPFILE, &v);
    ASSERT_TRUE(decode_value(P_MAPFILE, b, &back));
    EXPECT_EQ(back.f.info->len, 0u);
    release(P_MAPFILE, &back);
    pval none = pv_null;
    std::vector<char> buf(64);
    XDR x;
    xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
    EXPECT_FALSE(pvtab[P_FILE].xdr(&x, &none));
    xdr_destroy(&x);
}

TEST(FileValues, DamagedXdrLeavesNothingBehind) {
    std::string tmp = write_file(private_tmp.dir + "/cut", std::string(5000, 'q'));
    pval v = file_value(P_FILE, tmp);
    Bytes b = encode_value(P_FILE, &v);
    release(P_FILE, &v);
    int before = files_in_tmp();
    for (size_t cut = 0; cut < b.size(); cut += (cut < 64 ? 1 : 97)) {
        pval back = pv_null;
        EXPECT_FALSE(decode_value(P_FILE, Bytes(b.begin(), b.begin() + cut), &back)) << cut;
        EXPECT_EQ(std::memcmp(&back, &pv_null, sizeof back), 0);
    }
    EXPECT_EQ(files_in_tmp(), before);
    // A huge length with a few bytes behind it fails without a file left.
    Bytes huge(b.begin(), b.begin() + 12 + 4 * ((tmp.size() + 3) / 4));
    for (int i = 0; i < 4; i++) huge.push_back(0xff);
    for (int i = 0; i < 64; i++) huge.push_back('z');
    pval back = pv_null;
    EXPECT_FALSE(decode_value(P_FILE, huge, &back));
    EXPECT_EQ(files_in_tmp(), before);
}

} // namespace
