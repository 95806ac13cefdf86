/*
 * Compares a record as found with its repaired copy, field by field under the rule table, and
 * words the results for a report. append_findings collects the values; finding_field and
 * finding_allowed turn one into text.
 */
#include "app/details_report.h"

namespace quorvane::app {

void append_findings(std::vector<Finding>& findings, const std::uint8_t* found, const std::uint8_t* repaired,
                     const BoardBounds& bounds) {
  for (const RulePart part : {RulePart::conference, RulePart::file_area}) {
    const auto count = static_cast<std::size_t>(element_count(part, bounds));
    for (std::size_t e = 0; e < count; ++e) {
      // One offset serves both records, so they must share the layout that bounds describes.
      const std::size_t at = element_offset(part, e, bounds);
      for (const FieldRule& rule : supplement_rules) {
        if (rule.part != part) continue;
        const std::int32_t value = field_value(rule, found + at);
        // The element index goes in too, as a limit can differ between conferences.
        if (!out_of_range(rule, value, e, bounds)) continue;
        findings.push_back({&rule, static_cast<int>(e) + 1, value, rule.lowest, highest_allowed(rule, e, bounds),
                            field_value(rule, repaired + at)});
      }
    }
  }
}

std::string finding_field(const Finding& finding) {
  const char* part = finding.rule->part == RulePart::conference ? "conference " : "file area ";
  return part + std::to_string(finding.number) + ": " + finding.rule->name;
}

std::string finding_allowed(const Finding& finding) {
  // An empty range would otherwise print as a backwards one, such as "0..-5".
  if (finding.highest < finding.lowest) {
    return "none (highest message number " + std::to_string(finding.highest) + ")";
  }
  return std::to_string(finding.lowest) + ".." + std::to_string(finding.highest);
}

}  // namespace quorvane::app
