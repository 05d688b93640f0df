/*
 * Turns a foreign record into an ordinary event. The filter is asked before the field list is
 * built, so a rejected record costs no allocation, and absent origin details leave their fields
 * out.
 */
#include "logger/foreign_record.h"

#include <vector>

#include "logger/dispatch.h"
#include "logger/field.h"

namespace velto::logger {

void log_foreign_record(const ForeignRecord& record) {
  if (!enabled(record.level, record.target)) return;
  std::vector<Field> fields{{"message", Shown{record.message}}, {"log.target", Text{record.target}}};
  if (record.module_path) fields.push_back({"log.module_path", Text{*record.module_path}});
  if (record.file) fields.push_back({"log.file", Text{*record.file}});
  if (record.line) fields.push_back({"log.line", static_cast<std::uint64_t>(*record.line)});
  log(record.level, record.target, fields);
}

}  // namespace velto::logger
