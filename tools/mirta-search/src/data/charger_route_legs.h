// RouteLegs: a route cut into legs, each leg's distance from the route's start, and a
// tree of balls in space over runs of consecutive legs, so that the leg closest to a
// station is found by trying the few legs near it rather than all of them. Built per
// request for one corridor width and read-only afterwards; the search's scratch
// belongs to the caller, so one RouteLegs may serve several threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "data/charger_box.h"
#include "data/charger_geo.h"

namespace mirta {

class RouteLegs {
 public:
  // Each ball of the tree holds 2^kFanoutBits balls of the level below.
  static constexpr size_t kFanoutBits = 3;

  // `route` has at least 2 points, each with a latitude within -90..90 and a finite
  // longitude; `corridor_m` is the widest distance off the route that counts.
  RouteLegs(std::span<const ChargerPosition> route, double corridor_m);

  size_t size() const { return legs_.size(); }
  const RouteLeg& leg(size_t l) const { return legs_[l]; }
  // Route distance from its start to the start of leg `l`; size() gives the route's
  // length. Never decreases with `l`.
  double start_along(size_t l) const { return start_along_[l]; }

  struct Closest {
    size_t leg;
    LegDistance d;
  };
  struct Scratch {
    struct Entry {
      size_t level;
      size_t index;
      double bound;
    };
    std::vector<Entry> stack;
  };
  // The leg whose leg_distance from `s` is least (the first on a tie), when that is at
  // most the corridor: what trying every leg in order gives. `p` is unit_vector(s).
  std::optional<Closest> closest(const ChargerPosition& s, const UnitVector& p,
                                 Scratch& scratch) const;

  // Blocks: runs of consecutive legs, in route order, that a route query takes one at
  // a time. Block b holds legs block_begin(b) .. block_begin(b + 1) - 1.
  size_t blocks() const { return levels_[block_level_].size(); }
  size_t block_begin(size_t b) const {
    return std::min(legs_.size(), b << (kFanoutBits * block_level_));
  }
  // False when no point within the corridor of block b's legs lies at `p`.
  bool may_reach_block(size_t b, const UnitVector& p) const;
  // A cap on the sphere holding every point within the corridor of block b's legs.
  struct Cap {
    ChargerPosition center;
    double radius_m;
  };
  Cap block_cap(size_t b) const;

 private:
  // Every point a ball stands for lies within `radius` (straight-line, on the unit
  // sphere's scale) of `center`, which need not lie on the sphere.
  struct Ball {
    UnitVector center;
    double radius;
  };
  // What bounds a station's distance to one leg from below, cheaply.
  struct LegShape {
    UnitVector start_side;  // normal x start: a station's foot lies past the start when < 0
    UnitVector end_side;    // end x normal: past the end when < 0
  };

  double leg_bound2(size_t l, const UnitVector& p) const;
  double ball_bound(const Ball& ball, const UnitVector& p) const;

  std::vector<RouteLeg> legs_;
  std::vector<LegShape> shapes_;
  std::vector<double> start_along_;
  // levels_[0] holds a ball per leg, levels_[k] one per 2^kFanoutBits balls of
  // levels_[k - 1];
  // the last level holds one ball.
  std::vector<std::vector<Ball>> levels_;
  size_t block_level_ = 0;
  double corridor_m_;
  // The corridor as a straight-line distance, widened past rounding.
  double corridor_chord_ = 0;
};

}  // namespace mirta
