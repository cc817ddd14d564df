/*
 * Holds the table of orvane-tool commands, with their names and Russian summaries, the building of
 * the program's services with the tool's seams, and the config command. ToolEnv::Services hands
 * BuildServices the loaded configuration together with a PIN prompt and, when a reader is named, a
 * presence check that also counts that reader. RunConfig prints which files were read, every load
 * error and each described setting.
 */
#include "tool/commands.h"

#include <cstdio>

#include "app/pcsc_presence.h"
#include "tool/tool_seams.h"

namespace orvane::tool {

const std::vector<Command>& Commands() {
  // Built once, on the first call, and returned by reference, so the name and summary pointers
  // stay valid for the whole run.
  static const std::vector<Command> commands = {
      {"config", "действующие параметры развертывания и прочитанные файлы", RunConfig},
      {"version-check", "проверка версии программы в системе заявок", RunVersionCheck},
      {"get-subject", "данные заявки по маркеру доступа (--token МАРКЕР)", RunGetSubject},
      {"get-certificate", "выпущенный сертификат по маркеру доступа (--token МАРКЕР)", RunGetCertificate},
      {"enroll", "вся работа мастера без окна: запрос, СМС-код, сертификат в контейнере", RunEnroll},
      {"diag", "отчет диагностики системы (соединение с ЛК, прокси, DNS)", RunDiag},
      {"providers", "установленные ГОСТ-криптопровайдеры: семейство, тип, имя, версия", RunProviders},
      {"make-request", "ключ в новом контейнере и запрос PKCS#10 (DER)", RunMakeRequest},
      {"carriers", "считыватели и ключевые носители (--watch: следить за изменениями)", RunCarriers},
      {"containers", "ключевые контейнеры носителя и их удаление по выбору (--reader, --remove ИМЯ)", RunContainers},
      {"render-request", "бланк запроса на сертификат в HTML (-o ФАЙЛ) или его XML (--xml)", RunRenderRequest},
      {"render-cert", "бланк сертификата в HTML (-o ФАЙЛ) или его XML (--xml)", RunRenderCert},
      {"install-roots", "корневые сертификаты головного УЦ в хранилище компьютера (--check: только проверить)",
       RunInstallRoots},
  };
  return commands;
}

std::unique_ptr<app::Services> ToolEnv::Services(std::optional<std::string> pin,
                                                 std::optional<std::u16string> namedReader) {
  app::FrontEndSeams seams;
  seams.ui = &ui;
  // The prompt takes the PIN given on the command line, or none when it was not given.
  seams.pinPrompt = std::make_shared<ToolPinPrompt>(std::move(pin));
  if (pin) csp::store::Wipe(*pin);  // what the move left behind
  // Without a named reader, seams.pcsc and seams.presence stay at their defaults and BuildServices
  // chooses them.
  if (namedReader) {
    seams.pcsc = platform::CreatePcscLiteApi();
    seams.presence =
        std::make_shared<NamedReaderPresent>(*namedReader, std::make_shared<app::PcscCarrierPresence>(seams.pcsc));
  }
  // Each call builds a fresh set of services from the same loaded configuration.
  return app::BuildServices(loaded.config, std::move(seams));
}

int RunConfig(const std::vector<std::string>& args, ToolEnv& env) {
  // The command takes no arguments: any argument prints the usage and returns 2.
  if (!args.empty()) {
    std::fputs("Использование: orvane-tool config\n", stderr);
    return 2;
  }
  const auto& loaded = env.loaded;
  // No file read means every value shown is a built-in default.
  if (loaded.filesRead.empty()) {
    std::puts("# files: none (built-in defaults)");
  } else {
    for (const auto& f : loaded.filesRead) std::printf("# file: %s\n", f.c_str());
  }
  for (const auto& e : loaded.errors) std::printf("# error: %s\n", e.c_str());
  for (const auto& [key, value] : config::DescribeConfig(loaded.config)) {
    std::printf("%s = %s\n", key.c_str(), value.c_str());
  }
  // Returns 1 when any file failed to load, even though the configuration was still printed.
  return loaded.errors.empty() ? 0 : 1;
}

}  // namespace orvane::tool
