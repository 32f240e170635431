// The divergence tracker: per-variant buffers of body states, paired with the reference's state
// at equal real time once it has arrived.
#include "compare/Divergence.h"
#include "util/NumberText.h"

#include "engine/NewtonImport.h"
#include "engine/NewtonStats.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "util/Utf16Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace compare {
namespace {

constexpr std::size_t kMaxVariants = 64;

// A variant's bodies as read after one of its steps. While its world's motion stamp says that
// nothing moved, the states of the following steps share the same snapshot.
struct TSnapshot {
  std::vector<double> Poses;         // 12 per body, as NewtonBodyGetPoses writes them
  std::vector<std::uint8_t> Present; // per body: 0 when its object or body was gone
  std::uint64_t Content = 0;         // numbers the variant's reads from 1: same number, same data
  int Users = 0;                     // states holding it, and the variant's latest read
};

// A variant's bodies after one of its steps (step 0: as built).
struct TState {
  std::uint64_t Step = 0;
  TSnapshot* Bodies = nullptr;
};

// One body of one kept step of one variant, for the CSV; Distance is NaN when the body was
// left out.
struct TBodyRow {
  double Distance;
  double Angle;
};

// The body rows, in blocks that never move: growing the history copies nothing, and a block's
// memory is touched only as rows are written to it. Rows come a step's bodies at a time, and a
// block holds a whole number of steps, so one step's rows are side by side.
class TBodyRows {
public:
  // Before the first row: the rows of one step.
  void SetStepRows(std::size_t rows) {
    rows = std::max<std::size_t>(1, rows);
    BlockRows = rows * std::max<std::size_t>(1, kBlockBytes / sizeof(TBodyRow) / rows);
  }

  std::size_t Size() const { return Count; }
  const TBodyRow& operator[](std::size_t index) const {
    return Blocks[index / BlockRows][index % BlockRows];
  }
  // Room for the next `rows` rows (at most the rows of a step), to be written by the caller.
  TBodyRow* Claim(std::size_t rows) {
    if (static_cast<std::size_t>(End - Next) < rows) [[unlikely]] {
      NewBlock();
    }
    TBodyRow* claimed = Next;
    Next += rows;
    Count += rows;
    return claimed;
  }

private:
  [[gnu::noinline]] void NewBlock() {
    Blocks.push_back(std::make_unique_for_overwrite<TBodyRow[]>(BlockRows));
    Next = Blocks.back().get();
    End = Next + BlockRows;
  }

  // Small enough for the heap to hand back what an earlier tracker freed, already in memory.
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 16;
  std::size_t BlockRows = kBlockBytes / sizeof(TBodyRow);
  std::vector<std::unique_ptr<TBodyRow[]>> Blocks;
  std::size_t Count = 0;
  TBodyRow* Next = nullptr; // the next row of the last block, End when it is full
  TBodyRow* End = nullptr;
};

constexpr std::size_t kNoRows = std::numeric_limits<std::size_t>::max();
// The most bodies one NewtonBodyGetPoses reads.
constexpr std::size_t kMaxPosesRead = std::numeric_limits<int>::max();

// The two poses are the same bit for bit.
bool SameBits(const double* a, const double* b) {
  return std::memcmp(a, b, 12 * sizeof(double)) == 0;
}

// The angle of the rotation between two rotations, from the sum of the squared differences
// of their elements.
double AngleOfDifference(double sum) {
  return 2.0 * std::asin(std::min(1.0, std::sqrt(sum) / (2.0 * std::sqrt(2.0))));
}

// RotationAngle of two poses, summed in the order RotationAngle sums their matrices: the same
// number, bit for bit.
double PoseAngle(const double* a, const double* b) {
  double sum = 0.0;
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      const double d = a[3 + 3 * r + c] - b[3 + 3 * r + c];
      sum += d * d;
    }
  }
  return AngleOfDifference(sum);
}

} // namespace

struct TDivergenceTracker::TImpl {
  struct TVariantData {
    TNewtonWorld* World = nullptr;
    double StepLength = 0.0;
    std::vector<int> Slots; // per body; -1: the variant has no such body
    // Touched by StepTaken of this variant only (and Collect, while no world steps).
    std::uint64_t Steps = 0;
    std::vector<TState> States; // uncollected steps (the reference: those still needed)
    std::vector<std::unique_ptr<TSnapshot>> Snapshots; // every snapshot of the variant
    std::vector<TSnapshot*> Spare;                     // those nothing uses
    TSnapshot* Last = nullptr;                         // the latest read
    std::uint64_t Reads = 0;
    // The engine world and its stamps at the latest read; the body-set stamp at the latest
    // read that compared the objects' names.
    PNewtonWorld StampedWorld = nullptr;
    std::uint64_t MotionStamp = 0;
    std::uint64_t NamedBodySet = 0;
    bool Named = false;
    std::vector<PNewtonBody> Found; // per body: its body at the latest look-up; nil: none
    // Touched by Collect.
    std::vector<TBodyDivergence> Latest;
    TStepRecord LatestRecord; // when Recorded
    bool Recorded = false;
    std::optional<TCrossing> FirstPast;
    // What LatestRecord was computed from (contents 0: none) and its first body row.
    std::uint64_t RecordedContent = 0;
    std::uint64_t RecordedReferenceContent = 0;
    std::size_t RecordedRows = kNoRows;
    // ReferenceStep's last answer (Collect's thread only).
    mutable std::uint64_t PairedStep = std::numeric_limits<std::uint64_t>::max();
    mutable std::uint64_t PairedReference = 0;
    mutable bool PairedAtInstant = false;
  };

  std::vector<TVariantData> Variants;
  std::vector<std::string> Names;
  std::vector<std::u16string> WideNames;
  std::vector<std::string> Notes;
  double Tolerance = kDefaultTolerance;
  std::vector<TStepRecord> Records;
  std::vector<std::size_t> RecordRows; // per record: its first body row, or kNoRows
  TBodyRows BodyRows;         // a record that repeats its variant's previous one shares its rows
  std::size_t LoggedRows = 0; // the body rows of the kept records, shared ones counted each time
  std::vector<TStepRecord> Collected;
  bool HistoryFull = false;
  bool ReadEveryStep = false;

  std::size_t Bodies() const { return Names.size(); }

  // The reference step that variant's step pairs with. With variant 1's step length it is the
  // step itself below 2^22: there s·L/L is within two units in the last place of s, less than
  // the 1e-9 added, so the floor is s. Otherwise the last one asked for is kept: Collect asks
  // for a variant's next step, then for the same step at the next Collect.
  std::uint64_t ReferenceStep(std::size_t variant, std::uint64_t step) const {
    const TVariantData& v = Variants[variant];
    if (SameLength(variant, step)) {
      return step;
    }
    if (step != v.PairedStep) {
      v.PairedStep = step;
      const double ratio = static_cast<double>(step) * v.StepLength / Variants[0].StepLength;
      v.PairedReference = static_cast<std::uint64_t>(std::floor(ratio + 1e-9));
      v.PairedAtInstant = std::abs(ratio - static_cast<double>(v.PairedReference)) <= 1e-9;
    }
    return v.PairedReference;
  }

  // Whether the variant's step ends at the instant of its reference step.
  bool AtReferenceInstant(std::size_t variant, std::uint64_t step) const {
    if (SameLength(variant, step)) {
      return true;
    }
    ReferenceStep(variant, step);
    return Variants[variant].PairedAtInstant;
  }

  bool SameLength(std::size_t variant, std::uint64_t step) const {
    return variant == 0 || (Variants[variant].StepLength == Variants[0].StepLength &&
                            step < (std::uint64_t{1} << 22));
  }

  static void Release(TVariantData& v, TSnapshot* snapshot) {
    if (--snapshot->Users == 0) {
      v.Spare.push_back(snapshot); // never allocates: its capacity is the number of snapshots
    }
  }

  void AddSnapshot(TVariantData& v) {
    v.Snapshots.push_back(std::make_unique<TSnapshot>());
    v.Snapshots.back()->Poses.resize(Bodies() * 12);
    v.Snapshots.back()->Present.resize(Bodies());
    v.Spare.reserve(v.Snapshots.size());
    v.Spare.push_back(v.Snapshots.back().get());
  }

  // The variant's state after its step: its bodies as read now, or, when its world's motion
  // stamp is the one of the latest read, that read itself.
  void Take(std::size_t variant, std::uint64_t step) {
    TVariantData& v = Variants[variant];
    const PNewtonWorld engine = v.World->EngineWorld;
    bool stamped = false;
    std::uint64_t motion = 0, bodySet = 0;
    if (engine != nullptr) {
      try {
        motion = ext::NewtonWorldGetMotionStamp(engine);
        stamped = true;
      } catch (const ENewtonError&) {
        // Not a live world: read in full, which finds every body gone.
      }
    }
    if (!(stamped && !ReadEveryStep && v.Last != nullptr && engine == v.StampedWorld &&
          motion == v.MotionStamp)) {
      bool names = true;
      if (stamped) {
        bodySet = ext::NewtonWorldGetBodySetStamp(engine);
        names = !v.Named || engine != v.StampedWorld || bodySet != v.NamedBodySet;
      }
      Read(v, names);
      v.StampedWorld = stamped ? engine : nullptr;
      v.MotionStamp = motion;
      v.Named = stamped;
      v.NamedBodySet = bodySet;
    }
    ++v.Last->Users;
    v.States.push_back({step, v.Last});
  }

  // Reads the variant's bodies into a spare snapshot, which becomes its latest read. With
  // `names`, each body is looked up by its slot and its object's name; without, the bodies
  // found at the latest look-up are read: no body was made or destroyed since.
  void Read(TVariantData& v, bool names) {
    if (v.Spare.empty()) {
      AddSnapshot(v);
    }
    TSnapshot& snapshot = *v.Spare.back();
    v.Spare.pop_back();
    snapshot.Content = ++v.Reads;
    if (names) {
      for (std::size_t b = 0; b < Bodies(); ++b) {
        v.Found[b] = BodyOf(v, b);
      }
    }
    // A body the engine no longer knows is left out like a freed one.
    for (std::size_t first = 0; first < Bodies(); first += kMaxPosesRead) {
      const std::size_t count = std::min(Bodies() - first, kMaxPosesRead);
      ext::NewtonBodyGetPoses(&v.Found[first], static_cast<int>(count), &snapshot.Poses[first * 12],
                              &snapshot.Present[first]);
    }
    ++snapshot.Users;
    if (v.Last != nullptr) {
      Release(v, v.Last);
    }
    v.Last = &snapshot;
  }

  // The body of body b's slot in the variant's world, or nil when the slot holds no object with
  // a body and that name (an object freed and another made may take the same slot at the same
  // address).
  PNewtonBody BodyOf(const TVariantData& v, std::size_t b) const {
    const int slot = v.Slots[b];
    if (slot < 0) {
      return nullptr;
    }
    const TNewtonObject* object = v.World->GetObject(static_cast<std::size_t>(slot));
    if (object == nullptr || object->FBody == nullptr) {
      return nullptr;
    }
    const std::u16string_view name = object->FName.view();
    const std::u16string& expected = WideNames[b];
    const bool same =
        name.size() == expected.size() &&
        std::memcmp(name.data(), expected.data(), name.size() * sizeof(char16_t)) == 0;
    return same ? object->FBody : nullptr;
  }

  void Recycle(TVariantData& v, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      Release(v, v.States[i].Bodies);
    }
    if (count == v.States.size()) {
      v.States.clear();
    } else {
      v.States.erase(v.States.begin(), v.States.begin() + static_cast<std::ptrdiff_t>(count));
    }
  }

  // Compares variant's state with the reference's and files the record. When both are the
  // very contents of the variant's previous record, the record repeats that one at the new step:
  // same divergence, Latest as it is, and the previous record's body rows.
  void Compare(std::size_t variant, const TState& state, const TState& reference) {
    TVariantData& v = Variants[variant];
    const std::size_t bodies = Bodies();
    const bool keep = Records.size() < kMaxRecords;
    const bool keepRows = keep && LoggedRows + bodies <= kMaxBodyRows;
    if (!keep || !keepRows) {
      HistoryFull = true;
    }
    const bool repeat = v.Recorded && state.Bodies->Content == v.RecordedContent &&
                        reference.Bodies->Content == v.RecordedReferenceContent &&
                        (!keepRows || v.RecordedRows != kNoRows);
    std::size_t firstRow = kNoRows;
    if (keepRows) {
      firstRow = repeat ? v.RecordedRows : BodyRows.Size();
      LoggedRows += bodies;
    }
    if (!repeat) {
      Divergence(v, *state.Bodies, *reference.Bodies, keepRows ? BodyRows.Claim(bodies) : nullptr);
    }
    TStepRecord& record = v.LatestRecord;
    record.Variant = variant;
    record.Step = state.Step;
    record.ReferenceStep = reference.Step;
    record.Time = static_cast<double>(state.Step) * v.StepLength;
    v.Recorded = true;
    v.RecordedContent = state.Bodies->Content;
    v.RecordedReferenceContent = reference.Bodies->Content;
    v.RecordedRows = firstRow;
    if (!v.FirstPast && record.MaxDistance > Tolerance) [[unlikely]] {
      v.FirstPast = Crossing(record);
    }
    if (keep) {
      Records.push_back(record);
      RecordRows.push_back(firstRow);
    }
    Collected.push_back(record);
  }

  // Every body's divergence into Latest and `rows` (unless nil), and the aggregates into the
  // variant's LatestRecord.
  void Divergence(TVariantData& v, const TSnapshot& mine, const TSnapshot& theirs, TBodyRow* rows) {
    const std::size_t bodies = Bodies();
    const double* const minePoses = mine.Poses.data();
    const double* const theirPoses = theirs.Poses.data();
    const std::uint8_t* const minePresent = mine.Present.data();
    const std::uint8_t* const theirPresent = theirs.Present.data();
    TBodyDivergence* const latest = v.Latest.data();
    double maxDistance = 0.0, maxAngle = 0.0, sumDistance = 0.0, sumAngle = 0.0;
    int worst = -1;
    std::size_t matched = 0;
    for (std::size_t b = 0; b < bodies; ++b) {
      if (minePresent[b] == 0 || theirPresent[b] == 0) {
        latest[b] = {};
        if (rows != nullptr) {
          rows[b] = {std::numeric_limits<double>::quiet_NaN(), 0.0};
        }
        continue;
      }
      const double* a = theirPoses + b * 12;
      const double* m = minePoses + b * 12;
      ++matched;
      if (SameBits(a, m)) {
        // The same pose (a body at rest in both, or not yet parted): exactly no divergence.
        latest[b] = {};
        if (rows != nullptr) {
          rows[b] = {0.0, 0.0};
        }
        if (worst < 0) {
          worst = static_cast<int>(b);
        }
        continue;
      }
      const double dx = m[0] - a[0], dy = m[1] - a[1], dz = m[2] - a[2];
      double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (std::isnan(distance)) {
        distance = std::numeric_limits<double>::infinity(); // a position lost in one of them
      }
      const double angle = PoseAngle(a, m);
      latest[b] = {distance, angle};
      if (rows != nullptr) {
        rows[b] = {distance, angle};
      }
      if (worst < 0 || distance > maxDistance) {
        maxDistance = distance;
        worst = static_cast<int>(b);
      }
      maxAngle = std::max(maxAngle, angle);
      sumDistance += distance;
      sumAngle += angle;
    }
    TStepRecord& record = v.LatestRecord;
    record.MaxDistance = maxDistance;
    record.MaxAngle = maxAngle;
    record.WorstBody = worst;
    record.MeanDistance = matched > 0 ? sumDistance / static_cast<double>(matched) : 0.0;
    record.MeanAngle = matched > 0 ? sumAngle / static_cast<double>(matched) : 0.0;
  }

  static TCrossing Crossing(const TStepRecord& record) {
    return {record.Step, record.ReferenceStep, record.Time, record.WorstBody, record.MaxDistance};
  }
};

TDivergenceTracker::TDivergenceTracker(std::span<TNewtonWorld* const> worlds, double tolerance)
    : Impl(std::make_unique<TImpl>()) {
  if (worlds.size() < 2 || worlds.size() > kMaxVariants) {
    throw std::invalid_argument("TDivergenceTracker: " + std::to_string(worlds.size()) +
                                " worlds; it compares 2 to 64");
  }
  if (!std::isfinite(tolerance) || tolerance < 0.0) {
    throw std::invalid_argument("TDivergenceTracker: the tolerance " + NumberText(tolerance) +
                                " is not a finite number >= 0");
  }
  for (std::size_t k = 0; k < worlds.size(); ++k) {
    if (worlds[k] == nullptr) {
      throw std::invalid_argument("TDivergenceTracker: world " + std::to_string(k + 1) + " is nil");
    }
    const double length = worlds[k]->EngineStepLength;
    if (!std::isfinite(length) || length <= 0.0) {
      throw std::invalid_argument("TDivergenceTracker: the EngineStepLength of variant " +
                                  std::to_string(k + 1) + " is not a positive finite number");
    }
  }
  TImpl& impl = *Impl;
  impl.Tolerance = tolerance;
  impl.Variants.resize(worlds.size());

  // The reference's bodies, in slot order.
  TNewtonWorld& reference = *worlds[0];
  std::vector<int> referenceSlots;
  for (std::size_t slot = 0; slot < reference.ObjectCount(); ++slot) {
    const TNewtonObject* object = reference.GetObject(slot);
    if (object != nullptr && object->FBody != nullptr) {
      referenceSlots.push_back(static_cast<int>(slot));
      impl.WideNames.emplace_back(object->FName.view());
      impl.Names.push_back(NarrowMessage(object->FName.c_str()));
    }
  }
  const std::size_t bodies = impl.Names.size();
  impl.BodyRows.SetStepRows(bodies);
  if (bodies == 0) {
    impl.Notes.push_back("variant 1 has no bodies");
  }
  for (std::size_t k = 0; k < worlds.size(); ++k) {
    TImpl::TVariantData& v = impl.Variants[k];
    v.World = worlds[k];
    v.StepLength = worlds[k]->EngineStepLength;
    v.Latest.assign(bodies, TBodyDivergence{});
    v.Found.assign(bodies, nullptr);
    if (k == 0) {
      v.Slots = referenceSlots;
    } else {
      // The n-th body of a name in the reference is the n-th body of that name here.
      std::unordered_map<std::u16string, std::vector<int>> byName;
      std::size_t count = 0;
      for (std::size_t slot = worlds[k]->ObjectCount(); slot-- > 0;) {
        const TNewtonObject* object = worlds[k]->GetObject(slot);
        if (object != nullptr && object->FBody != nullptr) {
          byName[std::u16string(object->FName.view())].push_back(static_cast<int>(slot));
          ++count;
        }
      }
      if (count == 0) {
        impl.Notes.push_back("variant " + std::to_string(k + 1) + " has no bodies");
      }
      v.Slots.assign(bodies, -1);
      for (std::size_t b = 0; b < bodies; ++b) {
        std::vector<int>* slots = nullptr;
        if (const auto found = byName.find(impl.WideNames[b]); found != byName.end()) {
          slots = &found->second;
        }
        if (slots == nullptr || slots->empty()) {
          if (count > 0) {
            impl.Notes.push_back(impl.Names[b] + " is not in variant " + std::to_string(k + 1));
          }
          continue;
        }
        v.Slots[b] = slots->back(); // listed from the last slot: the back is the first left
        slots->pop_back();
      }
      if (bodies > 0) {
        std::vector<int> extra;
        for (const auto& [name, slots] : byName) {
          extra.insert(extra.end(), slots.begin(), slots.end());
        }
        std::sort(extra.begin(), extra.end());
        for (const int slot : extra) {
          impl.Notes.push_back(
              NarrowMessage(worlds[k]->GetObject(static_cast<std::size_t>(slot))->FName.c_str()) +
              " of variant " + std::to_string(k + 1) + " is not in variant 1");
        }
      }
    }
    // Two spare snapshots to start with; more come as the steps of one update need them.
    for (int i = 0; i < 2; ++i) {
      impl.AddSnapshot(v);
    }
    v.States.reserve(4);
  }
  impl.Take(0, 0);
}

TDivergenceTracker::~TDivergenceTracker() = default;

std::size_t TDivergenceTracker::Variants() const {
  return Impl->Variants.size();
}

const std::vector<std::string>& TDivergenceTracker::BodyNames() const {
  return Impl->Names;
}

int TDivergenceTracker::Slot(std::size_t variant, std::size_t body) const {
  if (variant >= Impl->Variants.size() || body >= Impl->Bodies()) {
    return -1;
  }
  return Impl->Variants[variant].Slots[body];
}

double TDivergenceTracker::StepLength(std::size_t variant) const {
  return variant < Impl->Variants.size() ? Impl->Variants[variant].StepLength : 0.0;
}

std::uint64_t TDivergenceTracker::StepsTaken(std::size_t variant) const {
  return variant < Impl->Variants.size() ? Impl->Variants[variant].Steps : 0;
}

std::uint64_t TDivergenceTracker::BodyReads(std::size_t variant) const {
  return variant < Impl->Variants.size() ? Impl->Variants[variant].Reads : 0;
}

const std::vector<std::string>& TDivergenceTracker::Notes() const {
  return Impl->Notes;
}

std::uint64_t TDivergenceTracker::ReferenceStep(std::size_t variant, std::uint64_t step) const {
  return variant < Impl->Variants.size() ? Impl->ReferenceStep(variant, step) : 0;
}

bool TDivergenceTracker::Compared(std::size_t variant, std::uint64_t step) const {
  return variant < Impl->Variants.size() && Impl->AtReferenceInstant(variant, step);
}

void TDivergenceTracker::StepTaken(std::size_t variant) {
  if (variant >= Impl->Variants.size()) {
    return;
  }
  TImpl::TVariantData& v = Impl->Variants[variant];
  ++v.Steps;
  Impl->Take(variant, v.Steps);
}

void TDivergenceTracker::SetReadEveryStep(bool every) {
  Impl->ReadEveryStep = every;
}

std::size_t TDivergenceTracker::Collect() {
  TImpl& impl = *Impl;
  impl.Collected.clear();
  TImpl::TVariantData& reference = impl.Variants[0];
  std::uint64_t needed = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t k = 1; k < impl.Variants.size(); ++k) {
    TImpl::TVariantData& v = impl.Variants[k];
    std::size_t done = 0;
    for (; done < v.States.size(); ++done) {
      const TState& state = v.States[done];
      if (!impl.AtReferenceInstant(k, state.Step)) {
        continue; // between two of the reference's steps: not compared
      }
      const std::uint64_t n = impl.ReferenceStep(k, state.Step);
      // The reference keeps every state from the smallest one still asked for, in step order.
      if (reference.States.empty() || n > reference.States.back().Step ||
          n < reference.States.front().Step) {
        break;
      }
      impl.Compare(k, state, reference.States[n - reference.States.front().Step]);
    }
    impl.Recycle(v, done);
    const std::uint64_t next = v.States.empty() ? v.Steps + 1 : v.States.front().Step;
    needed = std::min(needed, impl.ReferenceStep(k, next));
  }
  std::size_t unneeded = 0;
  while (unneeded < reference.States.size() && reference.States[unneeded].Step < needed) {
    ++unneeded;
  }
  impl.Recycle(reference, unneeded);
  return impl.Collected.size();
}

std::span<const TStepRecord> TDivergenceTracker::Collected() const {
  return Impl->Collected;
}

const std::vector<TStepRecord>& TDivergenceTracker::Records() const {
  return Impl->Records;
}

std::span<const TBodyDivergence> TDivergenceTracker::Latest(std::size_t variant) const {
  if (variant >= Impl->Variants.size()) {
    return {};
  }
  return Impl->Variants[variant].Latest;
}

std::optional<TStepRecord> TDivergenceTracker::LatestRecord(std::size_t variant) const {
  if (variant >= Impl->Variants.size()) {
    return std::nullopt;
  }
  const TImpl::TVariantData& v = Impl->Variants[variant];
  return v.Recorded ? std::optional<TStepRecord>(v.LatestRecord) : std::nullopt;
}

double TDivergenceTracker::Tolerance() const {
  return Impl->Tolerance;
}

bool TDivergenceTracker::SetTolerance(double tolerance) {
  if (!std::isfinite(tolerance) || tolerance < 0.0) {
    return false;
  }
  TImpl& impl = *Impl;
  impl.Tolerance = tolerance;
  for (TImpl::TVariantData& v : impl.Variants) {
    v.FirstPast.reset();
  }
  for (const TStepRecord& record : impl.Records) {
    TImpl::TVariantData& v = impl.Variants[record.Variant];
    if (!v.FirstPast && record.MaxDistance > tolerance) {
      v.FirstPast = TImpl::Crossing(record);
    }
  }
  return true;
}

std::optional<TCrossing> TDivergenceTracker::FirstPast(std::size_t variant) const {
  if (variant >= Impl->Variants.size()) {
    return std::nullopt;
  }
  return Impl->Variants[variant].FirstPast;
}

bool TDivergenceTracker::HistoryFull() const {
  return Impl->HistoryFull;
}

bool TDivergenceTracker::WriteCsv(std::ostream& out) const {
  const TImpl& impl = *Impl;
  out << "variant,step,reference_step,time,body,distance,angle\n";
  std::vector<std::string> names;
  names.reserve(impl.Bodies());
  for (const std::string& name : impl.Names) {
    names.push_back(CsvField(name));
  }
  std::string line;
  for (std::size_t r = 0; r < impl.Records.size() && out; ++r) {
    const std::size_t first = impl.RecordRows[r];
    if (first == kNoRows) {
      continue;
    }
    const TStepRecord& record = impl.Records[r];
    const std::string prefix =
        std::to_string(record.Variant + 1) + "," + std::to_string(record.Step) + "," +
        std::to_string(record.ReferenceStep) + "," + NumberText(record.Time) + ",";
    for (std::size_t b = 0; b < impl.Bodies(); ++b) {
      const TBodyRow& row = impl.BodyRows[first + b];
      line = prefix;
      line += names[b];
      if (std::isnan(row.Distance)) {
        line += ",,\n";
      } else {
        line += "," + NumberText(row.Distance) + "," + NumberText(row.Angle) + "\n";
      }
      out << line;
    }
  }
  out.flush();
  return static_cast<bool>(out);
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c;
    if (c == '"') {
      quoted += '"';
    }
  }
  return quoted + "\"";
}

double RotationAngle(const double* a, const double* b) {
  double sum = 0.0;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const double d = a[r * 4 + c] - b[r * 4 + c];
      sum += d * d;
    }
  }
  return AngleOfDifference(sum);
}

} // namespace compare
