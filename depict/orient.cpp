// Preferred orientations of known ring systems: a chained hash table keyed by the ring-system code
// (the sum of the ring ranks of its atoms), giving a mirror flag and a rotation in degrees.
#include "internal.h"

namespace {

struct Orientation {
    int32_t code;
    int32_t mirror;
    int32_t rotation;
};

constexpr Orientation kOrientations[] = {
    {2343750, 0, 90},    {3125000, 0, 90},    {3906250, 1, 0},     {4687500, 1, 0},     {5468750, 0, 90},
    {6250000, 0, 90},    {7031250, 0, 90},    {9807212, 0, 135},   {10059458, 0, 360},  {10389728, 0, 135},
    {10545004, 0, 126},  {10699484, 0, 360},  {10807784, 0, 360},  {10937500, 0, 90},   {11129106, 0, 0},
    {11319322, 0, 120},  {11349150, 0, 360},  {11449084, 0, 360},  {11868600, 0, 126},  {11903540, 0, 120},
    {12198788, 0, 360},  {12643038, 0, 120},  {13417476, 1, 240},  {13423496, 0, 116},  {14869518, 0, 90},
    {15650552, 0, 90},   {15767186, 0, 108},  {16431794, 0, 90},   {18569504, 0, 360},  {21112340, 0, 360},
    {21782096, 0, 240},  {21864326, 0, 120},  {22420422, 0, 240},  {22638644, 0, 120},  {22674418, 0, 60},
    {22681728, 1, 45},   {22694052, 1, 300},  {22798370, 0, 119},  {23136248, 0, 300},  {23194004, 0, 240},
    {23246662, 0, 295},  {23419098, 1, 60},   {23455116, 1, 288},  {23520924, 0, 126},  {23815200, 0, 0},
    {24583798, 1, 342},  {25802208, 0, 120},  {28547190, 0, 234},  {30374848, 0, 120},  {31102654, 0, 120},
    {31490074, 1, 120},  {31700626, 0, 120},  {31847232, 0, 120},  {31865210, 1, 120},  {31885242, 0, 120},
    {31988660, 0, 360},  {32240584, 1, 125},  {32263654, 0, 360},  {32367694, 0, 296},  {32509608, 0, 300},
    {33037234, 1, 120},  {33308082, 0, 356},  {34022592, 1, 90},   {35633694, 0, 300},  {40376690, 0, 120},
    {40380610, 0, 296},  {40455056, 0, 360},  {40969970, 0, 240},  {41115428, 0, 120},  {41180346, 0, 240},
    {41743550, 0, 240},  {41791708, 1, 120},  {42108722, 0, 60},   {42546426, 0, 300},  {42882302, 1, 180},
    {43315070, 1, 0},    {43411838, 0, 98},   {43517712, 1, 120},  {44271444, 0, 120},  {44534068, 1, 0},
    {44545602, 0, 108},  {45185118, 0, 258},  {45785708, 1, 278},  {52832790, 1, 324},  {53680204, 0, 120},
    {57255082, 0, 90},
};

constexpr int kBuckets = 251;

// Words 1..251 bucket heads, word 252 unused, then four words per entry; entry e (its index as the
// heads and links give it) occupies words 251 + e to 254 + e.
constexpr SmHash build_table() {
    SmHash t{};
    int32_t *w = t.w;
    int e = 2;
    for (const Orientation &o : kOrientations) {
        const int bucket = o.code % kBuckets;
        w[251 + e - 1] = o.code;
        w[252 + e - 1] = o.mirror;
        w[253 + e - 1] = o.rotation;
        w[254 + e - 1] = 0;
        // appended at the end of its bucket's chain
        if (w[bucket] == 0) {
            w[bucket] = e;
        } else {
            int last = w[bucket];
            while (w[254 + last - 1] != 0) last = w[254 + last - 1];
            w[254 + last - 1] = e;
        }
        e += 4;
    }
    return t;
}

}  // namespace

extern "C" const SmHash smhash_ = build_table();

namespace depict {

bool preferred_orientation(int32_t code, int &mirror, int &rotation) {
    if (code < 0) return false;
    const int32_t *w = smhash_.w;
    for (int e = w[code % kBuckets]; e != 0; e = w[254 + e - 1]) {
        if (w[251 + e - 1] != code) continue;
        mirror = w[252 + e - 1];
        rotation = w[253 + e - 1];
        return true;
    }
    return false;
}

}  // namespace depict
