// Look-alike pairs and their groups.
//
// Pairs come from the signatures in two stages: the hashes and their index
// propose candidates, and the picture grids decide each of them (see
// kCloseCorrelation). Two textures with structure are candidates
// when, under one of the mirrors and turns, their block hashes (the detail
// hash) are within kBlockDistanceLimit and their block and plain hashes
// together, plus a penalty for unlike mean colours and one for two small
// textures, within the search's distance; or when their plain hashes alone
// are that close on the plain-only scale (kPlainOnlyWeight); or when they
// have the same size, mean colour and quartiles and the Fourier bits of
// their shifted hashes are within the shift distance (a cyclically shifted
// copy). Two flat textures are alike when their mean
// colours are close; a flat and a structured texture never.
// With the caller's `drawings_agree`, a last stage decides on the pixels
// themselves (see `drawings_agree`).
// Frames of one animation, pairs the caller excludes (already reported as
// identical or same-pixels) and pairs outside the chosen scope are dropped.
//
// Groups are formed around leaders: in the order of most pixels, then
// first in load order, every texture not yet in a group that has alike
// textures not yet in a group leads a group of them. Every member is within
// the distance of its own leader, never by a chain of neighbours, and the
// groups depend only on the signatures and the load order.
#ifndef TWINEX_NEAR_NEAR_GROUPS_H_
#define TWINEX_NEAR_NEAR_GROUPS_H_

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "near/near_index.h"
#include "near/near_signature.h"

namespace twinex {

// The default largest distance that counts as alike: differing bits of
// the plain and detail hashes together (127 bits) plus the colour penalty.
// On the benchmark it is the largest that keeps the false pairs among
// distinct generated pictures under one in 10^8.
inline constexpr int kDefaultNearDistance = 16;
// The block hashes of an alike pair differ in at most this many bits; the
// index finds every pair within it. Up to 7 the index looks at one bit
// of difference per piece, past it at two, which costs 8 times as much.
inline constexpr int kBlockDistanceLimit = 7;
// Plain hashes this close mark a copy on their own, however far apart the
// block hashes are: a shade or a re-dither of a picture of little contrast
// moves many of its block means across their median while its lowest
// frequencies keep their signs. Such a pair's distance is
// kPlainOnlyWeight times the plain distance plus kPlainOnlyBase (and the
// penalties), so the default distance takes plain hashes within 3 bits;
// the block pairs' distance is the smaller when both apply.
inline constexpr int kPlainOnlyWeight = 4;
inline constexpr int kPlainOnlyBase = 1;
// Block hashes, or grid signs (which cells of the picture grid stand above
// its mean), this close propose a pair on their own, for the grids and the
// pixels to decide: a retouch moves the block means of the blocks it
// paints and a shade those of the cells near the median, each time past
// the joined distance while the rest of the picture keeps its place. Such
// a pair's distance is its bits plus kBlockOnlyBase (and the penalties),
// so the default distance takes block hashes or grid signs within 10 bits.
// They are compared as drawn only, never mirrored or turned (a mirrored
// copy keeps its other hashes close; the eight symmetries would cost eight
// times the look-ups and pairs). Only hashes with at least kBusySignEdges of the 112 pairs of side-by-side
// blocks on unlike sides of the median take this way: the few edges of a
// gradient or of a picture of a few large parts are shared by many
// unrelated pictures. Such a pair is `wide`: its pixels must be one drawing.
inline constexpr int kBlockOnlyBase = 6;
// The grid signs from the levels below and above the mean propose alone
// with a distance of their bits plus kLevelSignsBase (within 6 bits at the
// default distance): many more pictures share those than the others.
inline constexpr int kLevelSignsBase = 8;
inline constexpr int kBusySignEdges = 16;
// The ramp hashes (see `NearSignature::ramp_hash`) propose alone with a
// distance of their bits plus kRampSignsBase (within 4 bits at the default
// distance); such a pair's grids pass as drawn by kRampCorrelation, as a
// shade bends the luminance of each ramp its own way.
inline constexpr int kRampSignsBase = 12;
inline constexpr int kRampCorrelation = 300;
// A texture with more pairs than this proposed that way keeps none of them
// (see `drop_crowded`).
inline constexpr uint32_t kMostAlonePartners = 32;
// Two large textures of the same size, mean colour and quartiles (see
// `may_be_shifted` in the search) are candidates for a shifted copy
// whatever their shifted hashes; such a pair is `wide`. A texture among
// more than kMostShiftRun of one size and close colours keeps no such
// pair, nor one with more than kMostAlonePartners of them.
inline constexpr std::size_t kMostShiftRun = 256;
// The default largest distance of the Fourier bits of a shifted copy.
inline constexpr int kDefaultShiftDistance = 8;
// Two small textures (of at most kSmallPixels each) within this at most.
inline constexpr int kSmallShiftDistance = 5;
// The distance of a pair grows by one for every 3 levels by which a channel
// of their mean colours differs beyond kColourFree, by kMaxColourPenalty at
// most.
inline constexpr int kColourFree = 16;
inline constexpr int kMaxColourPenalty = 12;
// The distance of two textures of at most kSmallPixels pixels each grows
// by kSmallPenalty.
inline constexpr int64_t kSmallPixels = 16 * 16;
inline constexpr int kSmallPenalty = 10;
// By kSmallAlonePenalty for a pair proposed by its block hash or grid
// signs alone (within 4 bits at the default distance): such a pair must be
// one drawing on its pixels, which tells the glyphs of a font apart.
inline constexpr int kSmallAlonePenalty = 6;
// A shifted copy's mean colour differs by at most this in every channel.
inline constexpr int kShiftColourDistance = 2;
// Flat textures are alike when no channel of their mean colours differs by
// more than this.
inline constexpr int kFlatColourDistance = 12;
// A pair's colours differ (a recoloured or shaded copy) when a channel of
// their mean colours differs by more than this.
inline constexpr int kColourDifference = 12;

// The second stage, on the picture grids (correlations in thousandths):
// a pair the hashes propose is alike when the grids correlate by at least
// kCloseCorrelation under one of its symmetries, or by kRetouchCorrelation
// with kRetouchMatchingCells of the 64 cells on the same levels; a shifted
// copy when one grid shifted by whole cells correlates with the other by
// kShiftedCorrelation.
inline constexpr int kCloseCorrelation = 800;
inline constexpr int kRetouchCorrelation = 600;
inline constexpr int kRetouchMatchingCells = 48;
inline constexpr int kShiftedCorrelation = 100;
// A pair proposed by its size and colours alone (see kMostShiftRun) asks
// kSameColoursCorrelation of the shifted grids.
inline constexpr int kSameColoursCorrelation = 500;
// A pair proposed by its block hash or grid signs alone (`wide`) is kept,
// as drawn, by kWideCorrelation with kWideMatchingCells too: its pixels
// must then be one drawing, which a shade along the ramps is whatever its
// luminance does, where the ends of the ramps clamp and the fullbright
// colours stay and so bend the grid's levels.
inline constexpr int kWideCorrelation = 700;
inline constexpr int kWideMatchingCells = 44;

// Texture i of a search, numbered in load order from 0.
struct NearTexture {
  uint32_t archive = 0;
  int32_t width = 0;
  int32_t height = 0;
};

enum class PairScope : uint8_t { kAll, kAcrossArchives, kInsideArchives };

struct NearOptions {
  int max_distance = kDefaultNearDistance;      // 0 .. 127
  int shift_distance = kDefaultShiftDistance;   // 0 .. kMaxNearDistance
  PairScope scope = PairScope::kAll;
  unsigned threads = 1;
  // Whether the pairs include those of flat textures. Without them the
  // flat textures are grouped by `form_look_alike_groups` with their
  // signatures, which costs what the groups hold where the pairs of many
  // flat textures of one colour grow with the square of their number.
  bool flat_pairs = true;
  // When set, `find_look_alike_pairs` writes there the most bytes it held
  // at once: the hashes it searches, the index's tables and the pairs.
  int64_t* held_peak = nullptr;
};

enum class LookAlikeKind : uint8_t {
  kAlike,        // perceptually alike
  // The smaller one's level 0 has the fingerprint of the other's mip level
  // 1, 2 or 3 (a copy at half, a quarter or an eighth of the size); the
  // caller confirms it with `is_mip_copy`.
  kHalfSize,
  kQuarterSize,
  kEighthSize,
};

// The distance of a shifted copy is twice that of its shifted hashes, on the
// scale of the plain and detail hashes together.
struct LookAlikePair {
  uint32_t first = 0;  // the smaller texture number
  uint32_t second = 0;
  uint32_t distance = 0;
  bool colours_differ = false;
  bool shifted = false;  // alike as a cyclically shifted copy
  LookAlikeKind kind = LookAlikeKind::kAlike;
  // Proposed by the block hash or the grid signs alone: the pixels must
  // then be one drawing (see `one_drawing`), whatever the colours.
  bool wide = false;
};

// What the search asks of its caller besides the signatures: the name of
// texture i, and whether the pair (a, b), a < b, is excluded (for pairs
// already reported). Either may be empty.
struct NearCallbacks {
  std::function<std::string_view(uint32_t)> name;
  std::function<bool(uint32_t, uint32_t)> excluded;
  // The last stage, on the pixels: for a pair (a, b), a < b, of
  // structured textures that the picture grids keep, whether they must be
  // one drawing (their mean colours differ, or the pair is `wide`) and
  // whether they were found as shifted copies, `drawings_agree` on their
  // level 0. Empty to decide on the grids alone.
  std::function<bool(uint32_t, uint32_t, bool one_drawing_only, bool shifted)> drawings_agree;
  // Told, as a leader's group is formed, the pairs (indices into the
  // grouping's pairs) it is about to ask `drawings_agree` of, so that the
  // caller can decide them together (on several threads). May be empty.
  std::function<void(const std::vector<uint32_t>& pairs)> leader_pairs;
};

struct LookAlikeMember {
  uint32_t texture = 0;
  uint32_t distance = 0;  // to the leader; 0 for the leader
  bool colours_differ = false;
  bool shifted = false;
  LookAlikeKind kind = LookAlikeKind::kAlike;
};

struct LookAlikeGroup {
  std::vector<LookAlikeMember> members;  // the leader first, then load order
};

// Every alike pair, sorted by (first, second). `signatures` and `textures`
// have one entry per texture.
std::vector<LookAlikePair> find_look_alike_pairs(const std::vector<NearSignature>& signatures,
                                                 const std::vector<NearTexture>& textures,
                                                 const NearOptions& options,
                                                 const NearCallbacks& callbacks);

// The same pairs by comparing every pair of textures (tests and benchmark).
std::vector<LookAlikePair> find_look_alike_pairs_exhaustive(
    const std::vector<NearSignature>& signatures, const std::vector<NearTexture>& textures,
    const NearOptions& options, const NearCallbacks& callbacks);

// How the stages before the pixels judge one pair (a, b) of structured
// textures: the hash distance with its penalties, whether the hashes
// propose it, whether the grids then keep it; the same for a shifted copy.
struct PairJudgement {
  uint32_t distance = 0;
  bool proposed = false;
  bool grids_agree = false;
  bool shift_proposed = false;
  bool shifted_grids_agree = false;
  bool wide = false;  // proposed by the block hash or the grid signs alone
};
PairJudgement judge_pair(const NearSignature& a, const NearTexture& ta, const NearSignature& b,
                         const NearTexture& tb, const NearOptions& options);

// The groups of `pairs` (as found above), in the load order of their
// leaders.
std::vector<LookAlikeGroup> form_look_alike_groups(const std::vector<LookAlikePair>& pairs,
                                                   const std::vector<NearTexture>& textures);

// The same groups from pairs found without those of flat textures
// (`flat_pairs` false): the flat textures alike to a leader are found in
// a table of their mean colours as each group is formed, under the same
// rules as their pairs. With the callbacks' `drawings_agree`, the pairs
// are candidates that the pixel stage confirms as a leader reaches them
// (the same groups as from confirmed pairs, at the cost of the leaders'
// pairs only).
std::vector<LookAlikeGroup> form_look_alike_groups(const std::vector<LookAlikePair>& pairs,
                                                   const std::vector<NearTexture>& textures,
                                                   const std::vector<NearSignature>& signatures,
                                                   const NearOptions& options,
                                                   const NearCallbacks& callbacks);

// True when `a` and `b` are one drawing in other colours: under one of the
// symmetries their shapes allow, at least kOneDrawingShare thousandths of
// the pixels of `b` (sampled, a few thousand at most) hold, for each colour
// index of `a` at the same place, the index that most often stands for it.
// A recoloured or shaded copy maps each colour onto one other; two pictures
// of one layout drawn apart (tiles of one size with their own wear, a
// template with another label) do not.
inline constexpr int kOneDrawingShare = 850;
// Colours of `a` that become one colour of `b` must be within this of each
// other (red, green and blue added).
inline constexpr int kMergedColours = 96;
inline constexpr int kSmallDrawingShare = 950;  // both of at most kSmallPixels
bool one_drawing(const TextureView& a, const TextureView& b);
// Where the pixels that differ lie, in thousandths of them: `dense` in
// cells of the picture's 8 x 8 where at least kDenseCell thousandths of
// the pixels differ, `windowed` in the quarter of the picture (4 x 4
// cells) that holds most of them. A retouched patch is dense and lies in
// one place; lines, a frame, a label or a symbol drawn on a ground differ
// in thin strokes, spread over many cells.
struct DifferenceSpread {
  int dense = 0;
  int windowed = 0;
};
inline constexpr int kDenseCell = 400;
DifferenceSpread difference_spread(const std::array<int32_t, kGridCells>& differing,
                                   const std::array<int32_t, kGridCells>& in_cell);
// How one picture maps onto the other under the best symmetry: the share
// `one_drawing` compares, the thousandths of the samples that differ, and
// where they lie.
struct DrawingMatch {
  int64_t share = -1;
  int64_t differing = 0;
  int64_t ground = 0;  // the thousandths of the samples in the commonest colour
  DifferenceSpread spread;
};
// The better of the two ways (a share of -1 when either view has no
// pixels).
DrawingMatch drawing_match(const TextureView& a, const TextureView& b);
// Whether `match` makes one drawing: a share of at least kOneDrawingShare
// (kSmallDrawingShare for two small pictures) whose differences are few
// or not spread in thin strokes over the picture, or one of at least
// kRetouchShare (kSmallRetouchShare) whose differences are one dense patch,
// unless both are small and at least kGlyphGround thousandths of them one
// ground colour (glyphs).
inline constexpr int kScatteredDiffering = 30;
inline constexpr int kScatteredDense = 300;
inline constexpr int kRetouchShare = 650;
inline constexpr int kSmallRetouchShare = 800;
inline constexpr int kRetouchDense = 600;
inline constexpr int kRetouchWindowed = 850;
inline constexpr int kGlyphGround = 250;
// Past kScatteredDiffering thousandths of differing pixels, `one_drawing`
// also asks of two pictures of one size that the pixels where they differ
// lie in one box of at most kPatchArea thousandths of the picture, and
// that kPatchCopied thousandths of that box in one of them are the pixels
// of another place of the other: a patch painted over with another part of
// the picture. A label, a digit or a symbol drawn on a ground is not.
inline constexpr int kPatchArea = 300;
inline constexpr int kPatchCopied = 900;
bool drawing_accepted(const DrawingMatch& match, bool small);
// The mean difference of the two pictures' colours (red, green and blue
// added), under the symmetry their shapes allow that makes it least: each
// pixel of the smaller against the mean colour of the block of the larger
// it covers. Both views need their palettes.
int drawing_error(const TextureView& a, const TextureView& b);
// The same error with the pixels that differ strongly (by more than
// kStrongTimesMean times the mean error and at least kStrongPixelError,
// red, green and blue added): their thousandths of the samples and where
// they lie, under the same symmetry.
inline constexpr int kStrongPixelError = 24;
inline constexpr int kStrongTimesMean = 4;
struct ColourMatch {
  int error = INT32_MAX;
  int64_t strong = 0;
  // With `tolerant`, the thousandths of the samples that differ strongly
  // at their place but not against the larger picture one pixel beside
  // it, which `strong` then leaves out: edges a re-dither or a scaling
  // moved.
  int64_t moved = 0;
  // The smaller picture's own contrast: the mean difference of a sample
  // from the samples right of and below it (red, green and blue added).
  int contrast = 0;
  DifferenceSpread spread;
};
// With a `span` of 2, each sample is the mean colour of 2 x 2 pixels of
// the smaller picture (1 for a picture of fewer than 8 pixels a side):
// the noise of a re-dither averages out, the shades of two pictures of one
// layout drawn apart do not. With `tolerant`, a strong difference where
// both pictures have an edge (a sample differing from a side neighbour by
// more than the strong level) whose steepest side is the same in both and
// rises the same way is counted as `moved`, not `strong`: a re-dither or
// a scaling moves and requantises edges, where a line or a symbol drawn on
// the other's ground, or on the grain of its material, has no such edge
// in the other picture.
ColourMatch colour_match(const TextureView& a, const TextureView& b, int span, bool tolerant = false);
// Two tiled pictures of one layout and one ramp differ by 13 to 20 pixel
// by pixel; most re-dithered and retouched copies by less than 16.
inline constexpr int kDrawingError = 16;
// True when `b` holds the pixels of `a` cyclically shifted, at least
// kShiftedDrawingShare thousandths of them (sampled) under the best shift.
// The shifts tried are the kShiftedStepsTried steps across and down under
// which the pictures' column and row sums agree best, each with each; then,
// for a picture larger than 64 x 64, the kShiftedCellsTried shifts by whole
// eighths of its sides under which the means of its eighths agree best,
// with every shift within an eighth of each.
inline constexpr int kShiftedDrawingShare = 850;
inline constexpr std::size_t kShiftedStepsTried = 4;
inline constexpr int kShiftedCellsTried = 1;
// At least kShiftedColourShare thousandths of the pixels of each must find
// one of the same colour in the other first.
inline constexpr int kShiftedColourShare = 800;
// A pair proposed by its size and colours alone needs
// kSameColoursShiftedShare.
inline constexpr int kSameColoursShiftedShare = 980;
bool shifted_drawing(const TextureView& a, const TextureView& b, int need = kShiftedDrawingShare);
// Whether the colours of `match` make one picture: an error of at most
// `most_error` whose strong differences are few (at most `most_strong`
// thousandths) or lie in dense patches, not in lines or strokes spread
// over the picture.
inline constexpr int kScatteredStrong = 30;
bool colours_accepted(const ColourMatch& match, int most_error, int most_strong);
// The pixel stage: for a shifted pair `shifted_drawing`; for every pair one
// drawing in other colours, or colours accepted within kDrawingError of
// each other pixel by pixel (a re-dithered or retouched copy, a copy at
// another size) unless `one_drawing_only`, or as means of 2 x 2 pixels
// within kLooseBlurredError, or a kContrastPerError-th of the smaller's
// contrast when that is more (kBlurredError when `one_drawing_only`), with at
// most kBlurredStrong thousandths of strong differences off the edges
// both pictures share (see `colour_match`'s `tolerant`).
inline constexpr int kBlurredError = 8;
inline constexpr int kLooseBlurredError = 10;
inline constexpr int kBlurredStrong = 20;
inline constexpr int kContrastPerError = 4;
// When those tests refuse a pair drawn with one palette that uses its
// fullbright colours (the last kFullbrightColours, which the engine draws
// unlit and painting tools leave out), they are tried again with each
// fullbright colour read as the ordinary colour nearest to it: a picture
// saved again by such a tool holds that colour in its place.
inline constexpr std::size_t kFullbrightColours = 32;
bool drawings_agree(const TextureView& a, const TextureView& b, bool one_drawing_only, bool shifted);

// True when `small_level0` (width x height bytes) equals mip level
// `level` of a texture of (width << level) x (height << level).
bool is_mip_copy(const uint8_t* small_level0, const uint8_t* big_mip_level, int32_t width, int32_t height);

// Both steps; with the callbacks' `drawings_agree`, pairs confirmed as
// their leaders reach them.
std::vector<LookAlikeGroup> find_look_alikes(const std::vector<NearSignature>& signatures,
                                             const std::vector<NearTexture>& textures,
                                             const NearOptions& options,
                                             const NearCallbacks& callbacks);

}  // namespace twinex

#endif  // TWINEX_NEAR_NEAR_GROUPS_H_
