// Overlap repair, the last step of a layout: while two atoms lie closer than 0.6 bond lengths,
// local moves on the chain bonds between them (mirroring one side through the bond, stretching the
// bond, bending at its ends) are kept when the total repulsion energy drops. Ring bonds, bonds at
// given atoms and double bonds with a stereo descriptor never move.
#include <algorithm>
#include <vector>

#include "internal.h"

using namespace depict;

namespace {

constexpr int kPasses = 100;
constexpr double kClose = 0.36;  // squared distance of a close pair
constexpr double kStretchPenalty = 40.0;
constexpr double kNone = 1.7e38;

struct Bond {
    int u, v;
};

class Repair {
public:
    Repair(const int *nbr, const int *nnbr, int n, const int *bstereo, const int *fixed, int anchor, const int *rbnbr,
           const int *rdeg, float *x, float *y)
        : nbr_(nbr), nnbr_(nnbr), n_(n), bstereo_(bstereo), fixed_(fixed), anchor_(anchor), rbnbr_(rbnbr),
          rdeg_(rdeg), x_(x), y_(y), bx_(n), by_(n), tx_(n), ty_(n), ax_(n), ay_(n), mask_(n) {
        moved_.reserve(n), sx_.resize(n), sy_.resize(n), pair_.resize((size_t)n * n);
    }

    void run() {
        bool mirror = true;
        for (int pass = 0; pass < kPasses; ++pass) {
            if (!collect()) return;
            std::copy(x_, x_ + n_, bx_.begin());
            std::copy(y_, y_ + n_, by_.begin());
            best_ = base_ = energ_(x_, y_, &n_);
            pair_energies();
            if (mirror) {
                mirror_pass();
            } else if (!stretch_and_bend_pass()) {
                return;
            }
            mirror = !mirror;
        }
        std::copy(bx_.begin(), bx_.end(), x_);
        std::copy(by_.begin(), by_.end(), y_);
        separate_coincident();
    }

private:
    int stereo(int u, int v) const {
        for (int k = 1; k <= nnbr_[u - 1]; ++k)
            if (nb(nbr_, k, u) == v) return nb(bstereo_, k, u);
        return 0;
    }
    bool ring_bond(int u, int v) const {
        for (int k = 1; k <= rdeg_[u - 1]; ++k)
            if (nb(rbnbr_, k, u) == v) return true;
        return false;
    }
    double d2(const float *x, const float *y, int i, int j) const {
        const double dx = (double)x[i - 1] - x[j - 1], dy = (double)y[i - 1] - y[j - 1];
        return dx * dx + dy * dy;
    }
    bool anchored() const { return anchor_ >= 1 && anchor_ <= n_ && mask_[anchor_ - 1]; }

    // The total energy of the trial coordinates. A move carries the masked atoms rigidly, so only
    // the pairs between masked and unmasked atoms change: the pass's energy corrected by those.
    // The pair terms of the current coordinates, which every trial of the pass starts from.
    void pair_energies() {
        for (int i = 0; i < n_; ++i) {
            pair_[(size_t)i * n_ + i] = 0.0;
            for (int j = i + 1; j < n_; ++j) {
                const double dx = (double)x_[i] - x_[j], dy = (double)y_[i] - y_[j];
                pair_[(size_t)i * n_ + j] = pair_[(size_t)j * n_ + i] = 1.0 / std::max(dx * dx + dy * dy, 0.0001);
            }
        }
    }

    double trial_energy() {
        // the unmoved atoms side by side, so that the inner loop runs over plain arrays
        moved_.clear();
        int still = 0;
        for (int i = 0; i < n_; ++i) {
            if (mask_[i]) {
                moved_.push_back(i);
            } else {
                sx_[still] = x_[i], sy_[still] = y_[i];
                ++still;
            }
        }
        const double *sx = sx_.data(), *sy = sy_.data();
        auto cross = [&](double px, double py) {
            double sum = 0.0;
            for (int j = 0; j < still; ++j) {
                const double dx = px - sx[j], dy = py - sy[j];
                sum += 1.0 / std::max(dx * dx + dy * dy, 0.0001);
            }
            return sum;
        };
        double delta = 0.0;
        for (int i : moved_) {
            const double *row = &pair_[(size_t)i * n_];
            double before = 0.0;
            for (int j = 0; j < n_; ++j)
                if (!mask_[j]) before += row[j];
            delta += cross(tx_[i], ty_[i]) - before;
        }
        return base_ + delta;
    }

    // Close pairs and the movable bonds on paths between them; false when there are none.
    bool collect() {
        bonds_.clear();
        for (int i = 1; i <= n_; ++i)
            for (int j = i + 1; j <= n_; ++j) {
                const double dd = d2(x_, y_, i, j);
                if (dd > kClose) continue;
                const std::vector<int> path = first_path(nbr_, nnbr_, i, j);
                for (size_t k = 0; k + 1 < path.size(); ++k) {
                    const int u = path[k], v = path[k + 1];
                    if (fixed_[u - 1] > 0 || fixed_[v - 1] > 0 || stereo(u, v) != 0 || ring_bond(u, v)) continue;
                    const bool listed = std::any_of(bonds_.begin(), bonds_.end(), [&](const Bond &b) {
                        return (b.u == u && b.v == v) || (b.u == v && b.v == u);
                    });
                    if (!listed) bonds_.push_back({u, v});
                }
                pi_ = i, pj_ = j, d2old_ = dd;
            }
        return !bonds_.empty();
    }

    void take(std::vector<float> &dx, std::vector<float> &dy) {
        std::copy(tx_.begin(), tx_.end(), dx.begin());
        std::copy(ty_.begin(), ty_.end(), dy.begin());
    }

    void mirror_pass() {
        for (const Bond &b : bonds_) {
            int u = b.u, v = b.v;
            if (nnbr_[u - 1] == 1 || nnbr_[v - 1] == 1) continue;
            branch_(nbr_, nnbr_, &n_, &u, &v, mask_.data());
            if (anchored()) {
                cmbm_(mask_.data(), &n_);
                std::swap(u, v);
            }
            rotat_(nullptr, nullptr, &n_, &u, &v, x_, y_, mask_.data(), tx_.data(), ty_.data());
            const double e = trial_energy();
            if (e <= best_ - 0.001) {
                best_ = e;
                take(bx_, by_);
            }
        }
        std::copy(bx_.begin(), bx_.end(), x_);
        std::copy(by_.begin(), by_.end(), y_);
    }

    // False when nothing improved and no alternative was found.
    bool stretch_and_bend_pass() {
        bool improved = false;
        double alternative = kNone;
        for (const Bond &b : bonds_) {
            int u = b.u, v = b.v;
            branch_(nbr_, nnbr_, &n_, &u, &v, mask_.data());
            stret_(nullptr, nullptr, &n_, &u, &v, x_, y_, mask_.data(), tx_.data(), ty_.data());
            const double score = trial_energy() + kStretchPenalty;
            if (d2(tx_.data(), ty_.data(), pi_, pj_) > d2old_ + 0.001) {
                if (score < best_ - 0.001) {
                    best_ = score;
                    take(bx_, by_);
                    improved = true;
                }
                if (score < alternative - 0.001) {
                    alternative = score;
                    take(ax_, ay_);
                }
            }
            for (int side = 0; side < 2; ++side) {
                const int centre = side == 0 ? u : v, other = side == 0 ? v : u;
                if (side == 1) branch_(nbr_, nnbr_, &n_, &centre, &other, mask_.data());
                if (anchored()) cmbm_(mask_.data(), &n_);
                if (nnbr_[centre - 1] <= 1) continue;
                for (const float factor : {-0.33f, 0.33f}) {
                    bend_(nullptr, nullptr, &n_, &centre, mask_.data(), x_, y_, tx_.data(), ty_.data(), &factor);
                    const double e = trial_energy();
                    if (d2(tx_.data(), ty_.data(), pi_, pj_) >= d2old_ + 0.001 && e <= best_ - 0.001) {
                        best_ = e;
                        take(bx_, by_);
                        improved = true;
                    }
                }
            }
        }
        if (improved) {
            std::copy(bx_.begin(), bx_.end(), x_);
            std::copy(by_.begin(), by_.end(), y_);
            return true;
        }
        if (alternative < kNone) {
            std::copy(ax_.begin(), ax_.end(), x_);
            std::copy(ay_.begin(), ay_.end(), y_);
            return true;
        }
        return false;
    }

    // Chain atoms that still coincide are pushed apart.
    void separate_coincident() {
        for (int i = 1; i <= n_; ++i) {
            if (rdeg_[i - 1] != 0) continue;
            for (int guard = 0, j = 1; j < i && guard < n_ * n_; ++j) {
                if (rdeg_[j - 1] != 0 || d2(x_, y_, i, j) >= 0.01) continue;
                x_[j - 1] += 0.15f, y_[j - 1] += 0.15f;
                j = 0, ++guard;  // check i against every earlier atom again
            }
        }
    }

    const int *nbr_, *nnbr_;
    int n_;
    const int *bstereo_, *fixed_;
    int anchor_;
    const int *rbnbr_, *rdeg_;
    float *x_, *y_;
    std::vector<float> bx_, by_, tx_, ty_, ax_, ay_;
    std::vector<int> mask_, moved_;
    std::vector<double> sx_, sy_, pair_;
    std::vector<Bond> bonds_;
    int pi_ = 0, pj_ = 0;
    double d2old_ = 0.0, best_ = 0.0, base_ = 0.0;
};

}  // namespace

extern "C" void modify_(const int *nbr, const int *nnbr, const int *n, const int *bstereo, const int *fixed,
                        const int *anchor, const int *rbnbr, const int *rdeg, float *x, float *y) {
    if (*n < 2) return;
    // most drawings have no close pair at all: nothing to set up for them
    bool close = false;
    for (int i = 0; i < *n && !close; ++i)
        for (int j = i + 1; j < *n; ++j) {
            const double dx = (double)x[i] - x[j], dy = (double)y[i] - y[j];
            if (dx * dx + dy * dy <= kClose) {
                close = true;
                break;
            }
        }
    if (close) Repair(nbr, nnbr, *n, bstereo, fixed, *anchor, rbnbr, rdeg, x, y).run();
}
