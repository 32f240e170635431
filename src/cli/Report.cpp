// Formatting the runner's report.
#include "cli/Report.h"

#include "compare/Divergence.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace cli {
namespace {

using compare::CsvField;

// The values go through C varargs, so strings must be passed as const char* and each type must
// match its conversion. The buffer holds 511 characters and snprintf cuts what goes beyond.
std::string Printf(const char* pattern, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// For the table, where a missing step shows as "-" so that the column is not blank; the CSV code
// leaves the field empty instead.
std::string Step(const std::optional<std::uint64_t>& value) {
  return value ? std::to_string(*value) : "-";
}

nlohmann::json StepJson(const std::optional<std::uint64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Puts the prefix before every line it starts, not just the first, so that in CSV the body lines
// are marked with "# " too. Step 120 at 1/60 s reads "world 2 diverges at step 120 (2.000000 s)"
// when there is no note.
std::string DivergenceText(const TDivergence& divergence, const char* prefix) {
  std::string text = Printf("%sworld %d diverges at step %" PRIu64 " (%.6f s)", prefix,
                            divergence.World, divergence.Step, divergence.Time);
  if (!divergence.Note.empty()) {
    text += "; " + divergence.Note;
  }
  text += "\n";
  for (const TBodyDifference& body : divergence.Bodies) {
    text += Printf("%s  %s: position differs by (%.6g, %.6g, %.6g), distance %.6g; rotation by "
                   "%.6g rad\n",
                   prefix, body.Name.c_str(), body.Dx, body.Dy, body.Dz, body.Distance, body.Angle);
  }
  return text;
}

// Starts with a comma because it is appended to the fixed columns. Its six names must keep the
// order in which DivergenceCsv writes the values.
constexpr const char* kDivergenceCsvHeader =
    ",reference_step,max_distance,mean_distance,max_angle,mean_angle,worst_body";

std::string DivergenceCsv(const std::optional<TRowDivergence>& d) {
  if (!d) {
    // Six commas make six empty fields, one per name in the header, so that a row without a
    // divergence has as many columns as the others.
    return ",,,,,,";
  }
  // 17 significant digits let a double be read back unchanged. The body's name is joined on
  // outside Printf, which keeps its length clear of the buffer's limit.
  return Printf(",%" PRIu64 ",%.17g,%.17g,%.17g,%.17g,", d->ReferenceStep, d->MaxDistance,
                d->MeanDistance, d->MaxAngle, d->MeanAngle) +
         (d->WorstBody ? CsvField(*d->WorstBody) : std::string());
}

// The widths 14, 12, 12, 10 and 10 are repeated in the header that Row prints; change both
// together or the columns no longer line up.
std::string DivergenceTable(const std::optional<TRowDivergence>& d) {
  if (!d) {
    return Printf("  %14s %12s %12s %10s %10s  %s", "", "", "", "", "", "");
  }
  return Printf("  %14" PRIu64 " %12.6g %12.6g %10.4g %10.4g  %s", d->ReferenceStep, d->MaxDistance,
                d->MeanDistance, d->MaxAngle, d->MeanAngle,
                d->WorstBody ? d->WorstBody->c_str() : "");
}

// Without a divergence the keys are still there, with null values, so all rows of one report have
// the same keys.
nlohmann::json DivergenceJson(const std::optional<TRowDivergence>& d) {
  if (!d) {
    return {{"reference_step", nullptr}, {"max_distance", nullptr}, {"mean_distance", nullptr},
            {"max_angle", nullptr},      {"mean_angle", nullptr},   {"worst_body", nullptr}};
  }
  return {{"reference_step", d->ReferenceStep},
          {"max_distance", d->MaxDistance},
          {"mean_distance", d->MeanDistance},
          {"max_angle", d->MaxAngle},
          {"mean_angle", d->MeanAngle},
          {"worst_body", d->WorstBody ? nlohmann::json(*d->WorstBody) : nlohmann::json(nullptr)}};
}

// The phase columns: "<phase>_ms" for each, in the order of ext::NewtonStepPhase.
std::string PhaseName(int phase) {
  return std::string(ext::NewtonStepPhaseName(static_cast<ext::NewtonStepPhase>(phase))) + "_ms";
}

// The width of 16 must match PhaseTable's. Both go through the phases from the first to the last,
// which is what puts a value under its own name.
std::string PhaseTableHeader() {
  std::string text;
  for (int i = 0; i < ext::kNewtonStepPhaseCount; ++i) {
    text += Printf(" %16s", PhaseName(i).c_str());
  }
  return text;
}

std::string PhaseTable(const TPhaseMs& ms) {
  std::string text;
  for (const double value : ms) {
    text += Printf(" %16.4f", value);
  }
  return text;
}

std::string PhaseCsvHeader() {
  std::string text;
  for (int i = 0; i < ext::kNewtonStepPhaseCount; ++i) {
    text += "," + PhaseName(i);
  }
  return text;
}

// Six decimals of a millisecond resolve one nanosecond. The leading comma on each value continues
// the row, as in PhaseCsvHeader.
std::string PhaseCsv(const TPhaseMs& ms) {
  std::string text;
  for (const double value : ms) {
    text += Printf(",%.6f", value);
  }
  return text;
}

// Adds the phases as keys of the entry itself, not as a nested object, under the names that the
// table and CSV columns use. Rows and summaries both use it.
void AddPhaseJson(nlohmann::json& entry, const TPhaseMs& ms) {
  for (int i = 0; i < ext::kNewtonStepPhaseCount; ++i) {
    entry[PhaseName(i)] = ms[static_cast<std::size_t>(i)];
  }
}

} // namespace

// Zero-padded to 16 digits, so 255 becomes 00000000000000ff and hashes line up in the table. As a
// JSON string it keeps all 64 bits even for readers that hold numbers as doubles.
std::string HexHash(std::uint64_t hash) {
  return Printf("%016" PRIx64, hash);
}

TReport::TReport(TFormat reportFormat, std::ostream& stream, nlohmann::json header,
                 bool divergenceColumns, bool phaseColumns)
    : Format(reportFormat), Out(stream), Document(std::move(header)), Divergence(divergenceColumns),
      Phases(phaseColumns) {
  // Created at once, so that a JSON report without any row still has an empty "rows" array.
  // Document is kept in the other formats as well, because the summaries read the tolerance from
  // it.
  Document["rows"] = nlohmann::json::array();
}

// Table and CSV rows go to the stream at once, while JSON rows collect in Document until Finish.
// The optional columns come after the hash, phases before divergence in both text formats, and
// header and values must keep that order.
void TReport::Row(const TRow& row) {
  const TStateMeasure& s = row.State;
  switch (Format) {
  case TFormat::Table:
    // The header waits for the first row, so a run without rows prints none.
    if (!RowHeaderDone) {
      Out << Printf("%5s %9s %10s %9s %9s %6s %8s %14s %14s %11s  %-16s", "world", "step", "time_s",
                    "wall_ms", "cpu_ms", "awake", "contacts", "kinetic", "potential", "penetration",
                    "hash")
          << (Phases ? PhaseTableHeader() : "")
          << (Divergence
                  ? Printf("  %14s %12s %12s %10s %10s  %s", "reference_step", "max_distance",
                           "mean_distance", "max_angle", "mean_angle", "worst_body")
                  : "")
          << "\n";
    }
    // The widths repeat those of the header above. The string from HexHash is a temporary, but it
    // lives until the end of the whole statement, so its c_str() is still valid inside Printf.
    Out << Printf("%5d %9" PRIu64 " %10.4f %9.4f %9.4f %6d %8d %14.6g %14.6g %11.4g  %s", row.World,
                  row.Step, row.Time, row.WallMs, row.CpuMs, s.Awake, s.Contacts, s.Kinetic,
                  s.Potential, s.Penetration, HexHash(row.Hash).c_str())
        << (Phases ? PhaseTable(row.PhaseMs) : "")
        << (Divergence ? DivergenceTable(row.Divergence) : "") << "\n";
    break;
  case TFormat::Csv:
    if (!RowHeaderDone) {
      Out << "world,step,time_s,wall_ms,cpu_ms,awake,contacts,kinetic,potential,penetration,"
             "hash"
          << (Phases ? PhaseCsvHeader() : "") << (Divergence ? kDivergenceCsvHeader : "") << "\n";
    }
    // Measured times are rounded to six decimals, while simulated time, energies and penetration
    // get 17 digits so that they can be read back exactly.
    Out << Printf("%d,%" PRIu64 ",%.17g,%.6f,%.6f,%d,%d,%.17g,%.17g,%.17g,%s", row.World, row.Step,
                  row.Time, row.WallMs, row.CpuMs, s.Awake, s.Contacts, s.Kinetic, s.Potential,
                  s.Penetration, HexHash(row.Hash).c_str())
        << (Phases ? PhaseCsv(row.PhaseMs) : "")
        << (Divergence ? DivergenceCsv(row.Divergence) : "") << "\n";
    break;
  case TFormat::Json: {
    nlohmann::json entry{
        {"world", row.World},           {"step", row.Step},         {"time_s", row.Time},
        {"wall_ms", row.WallMs},        {"cpu_ms", row.CpuMs},      {"awake", s.Awake},
        {"contacts", s.Contacts},       {"kinetic", s.Kinetic},     {"potential", s.Potential},
        {"penetration", s.Penetration}, {"hash", HexHash(row.Hash)}};
    if (Divergence) {
      // update merges the divergence keys into the row's own object, beside the fixed ones.
      entry.update(DivergenceJson(row.Divergence));
    }
    if (Phases) {
      AddPhaseJson(entry, row.PhaseMs);
    }
    Document["rows"].push_back(std::move(entry));
    break;
  }
  }
  RowHeaderDone = true;
}

// World 1 is what the others are measured against, so its four cells are blank. Another world
// shows the tolerance from the report's header, 0 if the header has none, and "-" where no step is
// set.
std::string TReport::SummaryTable(const TSummary& s) const {
  if (s.World <= 1) {
    return Printf("  %9s %19s %12s %s", "", "", "", "");
  }
  const double tolerance = Document.value("tolerance", 0.0);
  if (!s.PassesToleranceAt) {
    return Printf("  %9.3g %19s %12s %s", tolerance, "-", "", "");
  }
  return Printf("  %9.3g %19" PRIu64 " %12.6g %s", tolerance, *s.PassesToleranceAt,
                s.PassesToleranceDistance, s.PassesToleranceBody.c_str());
}

// Each branch yields four fields, in the header's order of tolerance, step, body and distance; the
// table puts distance before body. With a tolerance of 0.5 and no step the result is ",0.5,,,".
std::string TReport::SummaryCsv(const TSummary& s) const {
  if (s.World <= 1) {
    return ",,,,";
  }
  const double tolerance = Document.value("tolerance", 0.0);
  if (!s.PassesToleranceAt) {
    return Printf(",%.17g,,,", tolerance);
  }
  return Printf(",%.17g,%" PRIu64 ",", tolerance, *s.PassesToleranceAt) +
         CsvField(s.PassesToleranceBody) + Printf(",%.17g", s.PassesToleranceDistance);
}

void TReport::Summaries(const std::vector<TSummary>& summaries) {
  // With a single world there is nothing to compare with world 1, so the text formats drop that
  // column altogether.
  const bool several = summaries.size() > 1;
  switch (Format) {
  case TFormat::Table:
    Out << "\n"
        << Printf("%5s %-10s %9s %9s %6s %9s %8s %8s %8s %8s %10s %9s %10s %13s  %-16s", "world",
                  "name", "step_time", "dt", "bodies", "steps", "min_ms", "med_ms", "p95_ms",
                  "max_ms", "steps/s", "realtime", "asleep_at", "energy_drift", "final_hash")
        << (several ? "  differs_from_world1_at" : "") << (Phases ? PhaseTableHeader() : "")
        << (Divergence ? Printf("  %9s %19s %12s %s", "tolerance", "passes_tolerance_at",
                                "distance", "body")
                       : "")
        << "\n";
    for (const TSummary& s : summaries) {
      // In the differs_from_world1_at column a blank means the world was not compared, and "-"
      // means it was compared and no differing step is set.
      Out << Printf("%5d %-10s %9.6f %9.6f %6zu %9" PRIu64
                    " %8.4f %8.4f %8.4f %8.4f %10.1f %9.2f %10s %13.6g  %s",
                    s.World, s.Name.c_str(), s.StepTime, s.EngineStep, s.Bodies, s.Steps, s.MinMs,
                    s.MedianMs, s.P95Ms, s.MaxMs, s.StepsPerSecond, s.RealTimeFactor,
                    Step(s.AsleepAt).c_str(), s.EnergyDrift, HexHash(s.FinalHash).c_str())
          << (several ? Printf("  %22s",
                               s.ComparedWithWorld1 ? Step(s.DiffersFromWorld1At).c_str() : "")
                      : "")
          << (Phases ? PhaseTable(s.MeanPhaseMs) : "") << (Divergence ? SummaryTable(s) : "")
          << "\n";
    }
    break;
  case TFormat::Csv:
    // The blank line parts the summary from the rows, since the two tables in one output have
    // different columns.
    Out << "\nworld,name,step_time,dt,bodies,steps,min_ms,median_ms,p95_ms,max_ms,steps_per_s,"
           "realtime_factor,asleep_at_step,energy_drift,final_hash"
        << (several ? ",differs_from_world1_at" : "") << (Phases ? PhaseCsvHeader() : "")
        << (Divergence
                ? ",tolerance,passes_tolerance_at,passes_tolerance_body,passes_tolerance_distance"
                : "")
        << "\n";
    for (const TSummary& s : summaries) {
      // Steps that are not set become empty fields here, where the table shows "-". The temporary
      // strings behind c_str() last until the statement ends.
      Out << Printf("%d,%s,%.17g,%.17g,%zu,%" PRIu64 ",%.6f,%.6f,%.6f,%.6f,%.3f,%.4f,%s,%.17g,%s",
                    s.World, s.Name.c_str(), s.StepTime, s.EngineStep, s.Bodies, s.Steps, s.MinMs,
                    s.MedianMs, s.P95Ms, s.MaxMs, s.StepsPerSecond, s.RealTimeFactor,
                    s.AsleepAt ? std::to_string(*s.AsleepAt).c_str() : "", s.EnergyDrift,
                    HexHash(s.FinalHash).c_str())
          << (several ? "," + (s.DiffersFromWorld1At ? std::to_string(*s.DiffersFromWorld1At)
                                                     : std::string())
                      : "")
          << (Phases ? PhaseCsv(s.MeanPhaseMs) : "") << (Divergence ? SummaryCsv(s) : "") << "\n";
    }
    break;
  case TFormat::Json:
    // Assigns a new array, so a second call replaces the summary instead of adding to it.
    Document["summary"] = nlohmann::json::array();
    for (const TSummary& s : summaries) {
      nlohmann::json entry{{"world", s.World},
                           {"name", s.Name},
                           {"step_time", s.StepTime},
                           {"dt", s.EngineStep},
                           {"bodies", s.Bodies},
                           {"steps", s.Steps},
                           {"min_ms", s.MinMs},
                           {"median_ms", s.MedianMs},
                           {"p95_ms", s.P95Ms},
                           {"max_ms", s.MaxMs},
                           {"steps_per_s", s.StepsPerSecond},
                           {"realtime_factor", s.RealTimeFactor},
                           {"asleep_at_step", StepJson(s.AsleepAt)},
                           {"energy_drift", s.EnergyDrift},
                           {"final_hash", HexHash(s.FinalHash)}};
      // A missing key says that the world was not compared; a null says that it was and no
      // differing step is set.
      if (s.ComparedWithWorld1) {
        entry["differs_from_world1_at"] = StepJson(s.DiffersFromWorld1At);
      }
      if (Divergence && s.World > 1) {
        // Body and distance are null whenever the step is, so that their unset values are not
        // taken for results.
        entry["passes_tolerance_at"] = StepJson(s.PassesToleranceAt);
        entry["passes_tolerance_body"] =
            s.PassesToleranceAt ? nlohmann::json(s.PassesToleranceBody) : nlohmann::json(nullptr);
        entry["passes_tolerance_distance"] = s.PassesToleranceAt
                                                 ? nlohmann::json(s.PassesToleranceDistance)
                                                 : nlohmann::json(nullptr);
      }
      if (Phases) {
        AddPhaseJson(entry, s.MeanPhaseMs);
      }
      Document["summary"].push_back(entry);
    }
    break;
  }
}

// For JSON the verdict only goes into Document, so it has to come before Finish, which prints it.
// The text formats write it at once: the result, then the divergences, then the notes.
void TReport::Verdict(const TVerdict& verdict) {
  if (Format == TFormat::Json) {
    nlohmann::json divergences = nlohmann::json::array();
    for (const TDivergence& d : verdict.Divergences) {
      nlohmann::json bodies = nlohmann::json::array();
      for (const TBodyDifference& b : d.Bodies) {
        bodies.push_back({{"name", b.Name},
                          {"position_difference", {b.Dx, b.Dy, b.Dz}},
                          {"distance", b.Distance},
                          {"rotation_rad", b.Angle}});
      }
      divergences.push_back(
          {{"world", d.World}, {"step", d.Step}, {"note", d.Note}, {"bodies", bodies}});
    }
    Document["comparison"] = {{"what", verdict.What},
                              {"passed", verdict.Passed()},
                              {"steps_compared", verdict.StepsCompared},
                              {"divergences", divergences},
                              {"notes", verdict.Notes}};
    return;
  }
  // Marks the verdict's lines in CSV, so that a reader can tell them from data rows.
  const char* prefix = Format == TFormat::Csv ? "# " : "";
  Out << (Format == TFormat::Csv ? "\n" : "\n");
  Out << prefix << verdict.What << ": "
      << (verdict.Passed() ? "passed, " + std::to_string(verdict.StepsCompared) + " steps identical"
                           : "FAILED")
      << "\n";
  for (const TDivergence& d : verdict.Divergences) {
    Out << DivergenceText(d, prefix);
  }
  for (const std::string& note : verdict.Notes) {
    Out << prefix << "note: " << note << "\n";
  }
}

void TReport::Finish() {
  if (Format == TFormat::Json) {
    // This is the only place where JSON reaches the stream, so Finish must come after all rows,
    // summaries and the verdict, and a second call would print the document again. The library
    // writes numbers that are not finite as null.
    Out << Document.dump(2) << "\n";
  }
  Out.flush();
}

} // namespace cli
