/*
 * Builds a Seed of applications and operators from an INI file through the INI reader's per-key
 * callback. A section named "application.X" or "operator.X" starts a new record when it differs
 * from the previous key's section. Each key is then looked up in that kind's key table, which
 * stores the text, stores a flag or runs a parsing rule. Unknown keys and keys outside those
 * sections are only collected as messages. An unopenable file, a syntax error or an application
 * lacking token, subject or eku yields no seed.
 */
#include "seed.h"

#include <ini.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <variant>

namespace orvane::refsys {
namespace {

// Only these exact words are true; "Yes", "on" or any other text gives false with no message.
bool Truthy(const std::string& v) {
  return v == "1" || v == "yes" || v == "true";
}

// Each piece is trimmed of spaces and tabs, and pieces left empty are dropped: " a, ,b ," split on
// ',' gives {"a", "b"}, and an empty value gives an empty list.
std::vector<std::string> SplitList(const std::string& v, char sep) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    const auto b = cur.find_first_not_of(" \t");
    const auto e = cur.find_last_not_of(" \t");
    if (b != std::string::npos) out.push_back(cur.substr(b, e - b + 1));
    cur.clear();
  };
  for (char c : v) {
    if (c == sep) {
      flush();
    } else {
      cur.push_back(c);
    }
  }
  flush();
  return out;
}

// The context passed to every OnValue call. errors is the caller's vector, path prefixes each
// message, and lastSection decides when a new record begins.
struct State {
  Seed seed;
  std::vector<std::string>* errors;
  std::string path;
  std::string lastSection;
};

// A comma list of document shapes; false on a word that is not one.
bool ParseShape(const std::string& v, std::vector<std::string>& shape) {
  // Words are appended, so repeated shape keys accumulate. On an unknown word, the valid words
  // before it in this value stay in shape.
  for (const auto& word : SplitList(v, ',')) {
    if (word != "windows-1251" && word != "namespaces" && word != "upper-case" && word != "indented") return false;
    shape.push_back(word);
  }
  return true;
}

// A key of a seed section: a text kept as given, a flag ("1", "yes" or "true"), or a rule of
// its own (false when the value is not one of it).
template <class Record>
struct Key {
  const char* name;
  // SetKey picks the action by alternative index (0 text, 1 flag, 2 rule), so the alternatives
  // must keep this order.
  std::variant<std::string Record::*, bool Record::*, bool (*)(Record&, const std::string&)> set;
};

// Sets the key's field of the record; false for a key the section does not have or a value
// its rule refuses.
template <class Record, std::size_t N>
bool SetKey(const Key<Record> (&keys)[N], Record& record, const std::string& name, const std::string& v) {
  const auto* key =
      std::find_if(std::begin(keys), std::end(keys), [&](const Key<Record>& k) { return name == k.name; });
  if (key == std::end(keys)) return false;
  if (const auto* text = std::get_if<0>(&key->set)) {
    record.** text = v;
  } else if (const auto* flag = std::get_if<1>(&key->set)) {
    record.** flag = Truthy(v);
  } else {
    return std::get<2>(key->set)(record, v);
  }
  return true;
}

const Key<Application> kApplicationKeys[] = {
    {"token", &Application::token},
    {"request_id", &Application::requestId},
    {"ord", &Application::ord},
    {"template", &Application::templateName},
    // Long subjects and key-usage lists may be split over several lines (the INI reader's line
    // limit is 200 bytes): repeated keys and continuation lines are joined with ",".
    {"subject",
     [](Application& a, const std::string& v) {
       // "subject = CN=a" followed by "subject = O=b" gives "CN=a,O=b".
       a.subject += (a.subject.empty() ? "" : ",") + v;
       return true;
     }},
    {"eku",
     [](Application& a, const std::string& v) {
       for (auto& o : SplitList(v, ',')) a.eku.push_back(o);
       return true;
     }},
    {"export", &Application::exportable},
    {"generation", &Application::generation},
    {"provider", &Application::provider},
    {"token_type", &Application::tokenType},
    {"cert_start_date", &Application::certStartDate},
    {"cert_expiration_date", &Application::certExpirationDate},
    {"cert_period", &Application::certPeriod},
    {"policy_level", &Application::policyLevel},
    {"template_oid", &Application::templateOid},
    {"identification_kind", &Application::identificationKind},
    {"subject_alt_name", &Application::subjectAltName},
    {"egais", &Application::egais},
    {"nonqualified", &Application::nonqualified},
    {"embed_license", &Application::embedLicense},
    {"auto_enroll", &Application::autoEnroll},
    {"auto_enroll_polls",
     [](Application& a, const std::string& v) {
       a.autoEnrollPolls = std::atoi(v.c_str());
       return true;
     }},
    {"issue_after",
     [](Application& a, const std::string& v) {
       // Negative and non-numeric values become 0, which with auto_enroll "no" makes AcceptRequest
       // issue at once.
       a.issueAfter = std::max(0, std::atoi(v.c_str()));
       return true;
     }},
    {"faults",
     [](Application& a, const std::string& v) {
       a.faults = ParseFaults(v);
       return true;
     }},
    {"shape", [](Application& a, const std::string& v) { return ParseShape(v, a.shape); }},
};

const Key<Operator> kOperatorKeys[] = {
    {"common_name", &Operator::commonName},
    {"agent_mode", &Operator::agentMode},
    {"agent_license", &Operator::agentLicense},
    {"client_allowed", &Operator::clientAllowed},
};

int OnValue(void* user, const char* section, const char* name, const char* value) {
  auto* s = static_cast<State*>(user);
  const std::string sec(section);
  const bool isApp = sec.rfind("application.", 0) == 0;
  const bool isOp = sec.rfind("operator.", 0) == 0;
  // A section with no keys never reaches here and makes no record. A name repeated after another
  // section gives a second record of the same name. The name is cut after the 12-character
  // "application." or the 9-character "operator." prefix.
  if (sec != s->lastSection) {
    s->lastSection = sec;
    if (isApp) {
      s->seed.applications.emplace_back();
      s->seed.applications.back().name = sec.substr(12);
    }
    if (isOp) {
      s->seed.operators.emplace_back();
      s->seed.operators.back().name = sec.substr(9);
    }
  }
  bool known = false;
  if (isApp) known = SetKey(kApplicationKeys, s->seed.applications.back(), name, value);
  if (isOp) known = SetKey(kOperatorKeys, s->seed.operators.back(), name, value);
  // Keys in sections of neither kind land here too, since known stays false; returning 1 lets the
  // reader go on.
  if (!known) s->errors->push_back(s->path + ": неизвестный параметр [" + sec + "] " + name);
  return 1;
}

}  // namespace

// Entries are "operation:mode[:body]", separated by ';'. An entry without ':' is skipped, and the
// body keeps any further colons: "get_pincode:m:x:y" gives mode "m", body "x:y". A later entry for
// the same operation replaces the earlier one.
std::map<std::string, Fault> ParseFaults(const std::string& text) {
  std::map<std::string, Fault> out;
  for (const std::string& item : SplitList(text, ';')) {
    const auto c1 = item.find(':');
    if (c1 == std::string::npos) continue;
    const auto c2 = item.find(':', c1 + 1);
    Fault f;
    f.mode = item.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    if (c2 != std::string::npos) f.body = item.substr(c2 + 1);
    out[item.substr(0, c1)] = f;
  }
  return out;
}

std::optional<Seed> LoadSeed(const std::string& path, std::vector<std::string>& errors) {
  State state{{}, &errors, path, {}};
  const int rc = ini_parse(path.c_str(), OnValue, &state);
  if (rc < 0) {
    errors.push_back(path + ": не удалось открыть файл");
    return std::nullopt;
  }
  if (rc > 0) {
    errors.push_back(path + ": ошибка синтаксиса в строке " + std::to_string(rc));
    return std::nullopt;
  }
  // Runs after the whole file is read; the first incomplete application ends loading, and
  // operators have no required keys.
  for (const auto& a : state.seed.applications) {
    if (a.token.empty() || a.subject.empty() || a.eku.empty()) {
      errors.push_back(path + ": в заявке " + a.name + " не заданы token, subject или eku");
      return std::nullopt;
    }
  }
  return state.seed;
}

}  // namespace orvane::refsys
