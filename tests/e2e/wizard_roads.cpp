// The wizard's roads end to end through the real window: COrvaneApp as the program builds it
// (Qt PIN dialog, PC/SC stack of this machine, services from the composition root) against the
// reference request system, with a virtual Rutoken ECP behind pcscd + vpcd. A robot plays the
// user: it finds each dialog as it comes up (by object name, or as a message box), types the
// access token, the PIN and the SMS code from the system's outbox, clicks the buttons, and saves
// a screenshot of every screen under <build>/artefacts/e2e/<road>/. The keys are made on the
// virtual token through Debian's OpenSC module (the card initialised by OpenSC's pkcs15-init).
// Each road ends with the issued certificate in "MY" bound to the key on the card, the key on
// the card only, and the certificate's public key the card's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <thread>

#include "carriers/identify.h"
#include "csp/catalogue.h"
#include "csp/csp_test_env.h"
#include "gui/app.h"
#include "gui/control_ids.h"
#include "gui/qt_environment.h"
#include "pcscd_support.h"
#include "platform/cert_store.h"
#include "platform/pcsc_api.h"
#include "platform/settings_store.h"
#include "support/reference_system.h"
#include "support/tls_test_server.h"
#include "text/text.h"
#include "token/carrier_providers.h"
#include "token/gost_keys.h"
#include "token/token_session.h"
#include "wizard/messages.h"

using namespace orvane;
namespace fs = std::filesystem;
namespace ids = orvane::gui::ids;

namespace {

[[maybe_unused]] auto* const kQt = ::testing::AddGlobalTestEnvironment(new test::QtEnvironment("e2e_wizard_roads"));

const std::u16string kReader = u"Virtual PCD 00 00";          // vpcd port 35963: the subscriber's carrier
const std::u16string kOperatorReader = u"Virtual PCD 00 01";  // vpcd port 35964: the operator's
constexpr char kPin[] = "1234";
// What the get-certificate flow says when the module does not show the written certificate.
const QString kNotOnCarrier = QString::fromUtf16(wizard::kCertificateNotShownByCarrier);

constexpr char kSeed[] = R"(
[application.auto]
token = E2E-AUTO-0001
request_id = 700001
template = Квалифицированная электронная подпись
subject = 2.5.4.3=Иванов Иван Иванович,2.5.4.4=Иванов,2.5.4.42=Иван Иванович,2.5.4.6=RU
eku = 1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.7.3.4
generation = gost2012-256
provider = cryptopro
token_type = SCARD_TYPE_USER
auto_enroll = yes
auto_enroll_polls = 1

[application.later]
token = E2E-LATER-0002
request_id = 700002
template = Неквалифицированная электронная подпись
subject = 2.5.4.3=Петров Петр,2.5.4.6=RU
eku = 1.3.6.1.5.5.7.3.2
generation = gost2012-256
nonqualified = 1
auto_enroll = no

[application.long-key]
token = E2E-LONG-KEY-5
request_id = 700005
subject = 2.5.4.3=Кузнецов Кузьма,2.5.4.6=RU
eku = 1.3.6.1.5.5.7.3.2
generation = gost2012-512
auto_enroll = no

[application.operator-key]
token = E2E-OPERATOR-KEY
request_id = 700003
subject = 2.5.4.3=Оператор УЦ Тестовый,2.5.4.6=RU
eku = 1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.7.3.4
auto_enroll = yes

[application.by-operator]
token = E2E-BY-OPERATOR-4
request_id = 700004
subject = 2.5.4.3=Сидоров Сидор,2.5.4.6=RU
eku = 1.3.6.1.5.5.7.3.2
auto_enroll = no

[operator.main]
common_name = Оператор УЦ Тестовый
agent_mode = 1
client_allowed = 1
)";

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the user does in the main window when it is the one waiting for input: type an access token
// (none: leave the field), then press a button. After the last step the window is closed (Esc).
struct MainStep {
  QString accessToken;
  QString button;
};

// Plays the user. Every 50 ms it looks at the screen: a new screen is photographed; the
// screen on top gets its answer, posted to the event loop so that the dialog it opens runs in
// a nested loop while the robot keeps looking.
class Robot {
 public:
  Robot(fs::path artefacts, fs::path outbox, std::vector<MainStep> steps)
      : artefacts_(std::move(artefacts)), outbox_(std::move(outbox)), steps_(std::move(steps)) {
    fs::remove_all(artefacts_);
    fs::create_directories(artefacts_);
    log_.open(artefacts_ / "steps.txt");
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start();
    clock_.start();
  }

  std::vector<QString> messages;  // the texts of the message boxes answered, in order
  std::vector<QString> screens;   // the object names of the screens seen, in order
  std::string failure;            // why the robot gave up, if it did
  // Takes the carrier out and puts it in again, as a user does when the window does not show it.
  std::function<void()> reinsert;
  bool Done() const { return next_ >= steps_.size() && closed_; }

 private:
  void Tick() {
    if (pending_) return;
    if (clock_.elapsed() > kLimitMs)
      return GiveUp("the road took longer than " + std::to_string(kLimitMs / 1000) + " s");
    QWidget* top = QApplication::activeModalWidget();
    // A modeless window over the main one (auto-enrolment wait, progress) is photographed and
    // waited for.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w != top && qobject_cast<QDialog*>(w) && w->windowModality() == Qt::NonModal) {
        Photograph(w);
        return;
      }
    }
    if (top == nullptr) return;
    Photograph(top);
    const QString name = top->objectName();
    if (auto* box = qobject_cast<QMessageBox*>(top)) return AnswerMessage(box);
    if (name == QString::fromLatin1(ids::carrier_pin::kDialog)) return EnterPin(top);
    if (name == QString::fromLatin1(ids::request_data::kDialog)) return Press(top, Button(top, ids::kOk));
    if (name == QString::fromLatin1(ids::sms_code::kDialog)) return EnterSmsCode(top);
    if (name == QString::fromLatin1(ids::document::kDialog)) return Preview(top);
    if (name == QString::fromLatin1(ids::finish::kDialog)) return Press(top, Button(top, ids::finish::kInstall));
    if (name == QString::fromLatin1(ids::main_window::kDialog)) return MainWindow(top);
    if (name == QString::fromLatin1(ids::operator_settings::kDialog)) return OperatorSettings(top);
    if (name == QString::fromLatin1(ids::select_certificate::kDialog)) return ChooseOperatorCertificate(top);
  }

  // The operator-certificate settings: "Выбрать", then (a certificate chosen) "Применить",
  // then "Закрыть" once the check has passed.
  void OperatorSettings(QWidget* dialog) {
    const int stage = dialog->property("robotStage").toInt();
    auto* apply = Button(dialog, ids::operator_settings::kApply);
    auto* close = Button(dialog, ids::operator_settings::kClose);
    if (stage == 0) {
      dialog->setProperty("robotStage", 1);
      return Press(dialog, Button(dialog, ids::operator_settings::kSelect), false);
    }
    if (stage == 1 && apply != nullptr && apply->isEnabled()) {
      dialog->setProperty("robotStage", 2);
      return Press(dialog, apply, false);
    }
    if (stage == 2 && close != nullptr && close->isEnabled() && (apply == nullptr || !apply->isEnabled())) {
      dialog->setProperty("robotStage", 3);
      return Press(dialog, close, false);
    }
  }

  // The certificate list of "Выбрать": the operator's own certificate, as a user picks it.
  void ChooseOperatorCertificate(QWidget* dialog) {
    auto* list = dialog->findChild<QTreeWidget*>(QString::fromLatin1(ids::select_certificate::kList));
    if (list == nullptr) return GiveUp("the certificate list has no list");
    if (!Once(dialog)) return;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      log_ << "  listed: " << list->topLevelItem(i)->text(0).toStdString() << "\n";
      if (list->topLevelItem(i)->text(0).contains(QStringLiteral("Оператор УЦ Тестовый"))) {
        list->setCurrentItem(list->topLevelItem(i));
        return Press(dialog, Button(dialog, ids::kOk), false);
      }
    }
    GiveUp("the operator's certificate is not offered");
  }

  void AnswerMessage(QMessageBox* box) {
    if (Acted(box)) return;
    messages.push_back(box->text());
    log_ << "message: " << box->text().toStdString() << "\n" << std::flush;
    QAbstractButton* answer = box->button(QMessageBox::Yes);
    if (answer == nullptr) answer = box->button(QMessageBox::Ok);
    if (answer == nullptr && !box->buttons().isEmpty()) answer = box->buttons().front();
    Press(box, answer);
  }

  void EnterPin(QWidget* dialog) {
    auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(ids::carrier_pin::kPin));
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    if (edit == nullptr || buttons == nullptr) return GiveUp("the PIN dialog has no field or buttons");
    if (!Once(dialog)) return;
    edit->clear();
    QTest::keyClicks(edit, QString::fromLatin1(kPin));
    Press(dialog, buttons->button(QDialogButtonBox::Ok), false);
  }

  void EnterSmsCode(QWidget* dialog) {
    auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(ids::sms_code::kCode));
    if (edit == nullptr) return GiveUp("the SMS-code dialog has no field");
    if (!Once(dialog)) return;
    // The newest code the request system sent.
    std::ifstream in(outbox_);
    std::string id, code, last;
    while (in >> id >> code) last = code;
    log_ << "SMS code " << last << "\n";
    edit->clear();
    QTest::keyClicks(edit, QString::fromStdString(last));
    Press(dialog, Button(dialog, ids::kOk), false);
  }

  // The form preview: confirm once; then, in the certificate's preview, write it to the
  // carrier once it is enabled.
  void Preview(QWidget* dialog) {
    auto* sign = Button(dialog, ids::document::kSign);
    auto* write = Button(dialog, ids::document::kWriteToCarrier);
    const int stage = dialog->property("robotStage").toInt();
    if (stage == 0 && sign != nullptr && sign->isVisible() && sign->isEnabled()) {
      dialog->setProperty("robotStage", 1);
      return Press(dialog, sign, false);
    }
    if (stage == 1 && write != nullptr && write->isVisible() && write->isEnabled()) {
      dialog->setProperty("robotStage", 2);
      return Press(dialog, write, false);
    }
  }

  void MainWindow(QWidget* window) {
    // Nothing is done while a flow runs (the window's controls are off meanwhile).
    auto* edit = window->findChild<QLineEdit*>(QString::fromLatin1(ids::main_window::kAccessToken));
    if (edit == nullptr || !edit->isEnabled()) return;
    if (next_ >= steps_.size()) {
      if (!closed_) {
        closed_ = true;
        Post([window] { QTest::keyClick(window, Qt::Key_Escape); });
      }
      return;
    }
    // The carrier has to be in the list and the button enabled (no flow running) before
    // anything is pressed.
    auto* carriers = window->findChild<QComboBox*>(QString::fromLatin1(ids::main_window::kCarriers));
    const MainStep& step = steps_[next_];
    auto* button = window->findChild<QPushButton*>(step.button);
    if (button == nullptr) return GiveUp("no main window button " + step.button.toStdString());
    if (carriers != nullptr && carriers->count() == 0) {
      // The vpcd driver now and then keeps a garbled ATR for a card after many cards in a row;
      // out and in again, it reads the ATR anew.
      if (!waitingForCarrier_.isValid()) waitingForCarrier_.start();
      if (waitingForCarrier_.elapsed() > 8000 && reinsert) {
        log_ << "no carrier in the list for 8 s: out and in again\n";
        reinsert();
        waitingForCarrier_.restart();
      }
      return;
    }
    waitingForCarrier_.invalidate();
    if (carriers == nullptr || !button->isEnabled()) return;
    ++next_;
    log_ << "main window: access token \"" << step.accessToken.toStdString() << "\", button "
         << step.button.toStdString() << "\n";
    if (!step.accessToken.isNull()) {
      edit->clear();
      QTest::keyClicks(edit, step.accessToken);
    }
    Press(window, button, false);
  }

  static QPushButton* Button(QWidget* dialog, const char* id) {
    return dialog->findChild<QPushButton*>(QString::fromLatin1(id));
  }

  // Acts at most once on a screen (a dialog that stays up after its answer is a failure).
  bool Once(QWidget* w) {
    const int seen = w->property("robotActed").toInt();
    w->setProperty("robotActed", seen + 1);
    if (seen > 100) GiveUp("the screen \"" + w->objectName().toStdString() + "\" stays after its answer");
    return seen == 0;
  }
  static bool Acted(QWidget* w) { return w->property("robotActed").toInt() > 0; }

  void Press(QWidget* screen, QAbstractButton* button, bool once = true) {
    if (button == nullptr) return GiveUp("no button to press on \"" + screen->objectName().toStdString() + "\"");
    if (once && !Once(screen)) return;
    log_ << "  press \"" << button->text().toStdString() << "\" on " << screen->objectName().toStdString() << "\n"
         << std::flush;
    QPointer<QAbstractButton> target(button);
    Post([target] {
      if (target) QTest::mouseClick(target, Qt::LeftButton);
    });
  }

  // Runs the action from the event loop, not from the timer: the dialog it opens runs in a
  // nested loop, in which this timer has to keep firing.
  void Post(std::function<void()> action) {
    pending_ = true;
    QTimer::singleShot(0, [this, action = std::move(action)] {
      pending_ = false;
      action();
    });
  }

  void Photograph(QWidget* w) {
    // Widgets come and go at the same addresses: what was seen is marked on the widget.
    if (w->property("robotPhotographed").toString() == w->windowTitle() + QStringLiteral("\n")) return;
    w->setProperty("robotPhotographed", w->windowTitle() + QStringLiteral("\n"));
    screens.push_back(w->objectName());
    char name[128];
    std::snprintf(name, sizeof name, "%02d-%s.png", ++shots_,
                  qobject_cast<QMessageBox*>(w) ? "message" : w->objectName().toStdString().c_str());
    w->grab().save(QString::fromStdString((artefacts_ / name).string()));
    log_ << name << ": " << w->windowTitle().toStdString() << "\n" << std::flush;
  }

  void GiveUp(const std::string& why) {
    if (!failure.empty()) return;
    failure = why;
    log_ << "gave up: " << why << "\n";
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      log_ << "  on screen: " << w->metaObject()->className() << " \"" << w->objectName().toStdString() << "\" \""
           << w->windowTitle().toStdString() << "\" modality " << w->windowModality() << "\n";
      if (auto* carriers = w->findChild<QComboBox*>(QString::fromLatin1(ids::main_window::kCarriers))) {
        log_ << "  carriers listed: " << carriers->count() << "\n";
        for (QLabel* line : w->findChildren<QLabel*>()) {
          if (line->objectName().startsWith(QString::fromLatin1(ids::main_window::kCarrierLinePrefix)))
            log_ << "  " << line->objectName().toStdString() << ": " << line->text().toStdString() << "\n";
        }
      }
    }
    log_ << std::flush;
    timer_.stop();
    // Close whatever is open so that the program ends.
    QTimer::singleShot(0, [] {
      while (QWidget* w = QApplication::activeModalWidget()) {
        if (auto* d = qobject_cast<QDialog*>(w))
          d->reject();
        else
          w->close();
        QApplication::processEvents();
      }
    });
  }

  static constexpr qint64 kLimitMs = 90000;
  fs::path artefacts_;
  fs::path outbox_;
  std::vector<MainStep> steps_;
  std::size_t next_ = 0;
  bool closed_ = false;
  bool pending_ = false;
  int shots_ = 0;
  std::ofstream log_;
  QTimer timer_;
  QElapsedTimer clock_;
  QElapsedTimer waitingForCarrier_;
};

// One road's world: the reference request system on a free loopback port, a deployment
// configuration for it with the head-CA roots provisioned by `orvane-tool install-roots`, and a
// virtual Rutoken ECP in the first vpcd reader.
class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::Installed())
      GTEST_SKIP() << "pcscd or the vpcd driver is not installed (packages pcscd, vsmartcard-vpcd)";
    signal(SIGPIPE, SIG_IGN);
    lock_ = open("/tmp/orvane-pcscd-vpcd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_ >= 0) flock(lock_, LOCK_EX);
    ASSERT_EQ(test::RunScript("start"), 0);

    const fs::path dir = dir_.Path();
    std::string error;
    test::ReferenceSystem::Options options;
    options.tls = tls_;
    ASSERT_TRUE(system_.Start(kSeed, error, options)) << error;
    state_ = system_.StateDir();

    data_ = dir / "data";
    root_ = dir / "ROOT";
    config_ = dir / "orvane.conf";
    system_.WriteConfigFile(config_.string(), data_.string(), root_.string());
    setenv("ORVANE_CONFIG", config_.c_str(), 1);
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    ASSERT_EQ(Tool("install-roots"), 0);

    token_ = std::make_unique<test::VirtualToken>(
        "rutoken-ecp", 35963, std::vector<std::string>{"--label", "Road", "--serial", "7654321", "--free", "60000"});
    ASSERT_TRUE(token_->started());
    ASSERT_TRUE(test::WaitForKnownCard(*token_, kReader)) << "the virtual token did not come up in the vpcd reader";
    if (!Initialise(kReader, "Road")) {
      const auto log = ReadFile(fs::path(dir_.Path()) / "init.log");
      FAIL() << "pkcs15-init did not initialise the virtual token:\n" << std::string(log.begin(), log.end());
    }
  }

  // OpenSC's pkcs15-init makes the card a PKCS#15 token with the road's PIN.
  bool Initialise(const std::u16string& reader, const char* label) {
    const std::string line = std::string(ORVANE_SOURCE_DIR "/scripts/rutoken-ecp-init --reader '") +
                             text::ToUtf8(reader) + "' --pin " + kPin + " --label " + label + " >>'" + dir_.Path() +
                             "/init.log' 2>&1";
    for (int attempt = 0; attempt < 30; ++attempt) {
      if (std::system(line.c_str()) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return false;
  }

  void TearDown() override {
    token_.reset();
    unsetenv("ORVANE_CONFIG");
    system_.Stop();
    if (lock_ >= 0) close(lock_);
  }

  // orvane-tool with this road's configuration, in the road's folder (enroll saves the
  // certificate in the current one); its exit status.
  int Tool(const std::string& arguments) {
    const std::string line = "cd '" + dir_.Path() + "' && " + ORVANE_TOOL + " " + arguments + " >>tool.log 2>&1";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Runs the program with the robot until it ends; the robot's record.
  void Drive(Robot& robot) {
    robot.reinsert = [this] {
      token_->Remove();
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      token_->Insert();
    };
    gui::COrvaneApp app(gui::COrvaneApp::Overrides{nullptr, settings_, nullptr, nullptr});
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(robot.failure, "");
    EXPECT_TRUE(robot.Done()) << "the program ended before the road did";
  }

  static fs::path Artefacts(const char* road) { return fs::path(ORVANE_BINARY_DIR) / "artefacts" / "e2e" / road; }

  // The certificate issued for the application is in "MY", bound to a key container on the
  // card whose public key it carries; the container holds the certificate too, unless the
  // module does not show it again (OpenSC with 2012 certificates), which the road was told.
  // Nothing of the key exists outside the card.
  void ExpectInstalled(const std::string& requestId, const Robot& robot) {
    const auto issued = ReadFile(fs::path(state_) / "issued" / (requestId + ".cer"));
    ASSERT_FALSE(issued.empty()) << "nothing was issued for " << requestId;
    const auto my = platform::FileStores(root_.string(), (data_ / "stores" / "MY").string())(
        "MY", platform::StoreLocation::CurrentUser, true);
    ASSERT_TRUE(my) << "no \"MY\" store: " << my.Error();
    const auto cert = (*my)->Find(platform::ThumbprintOf(issued));
    ASSERT_TRUE(cert) << "the certificate is not in \"MY\"";
    ASSERT_TRUE(cert->keyProvInfo) << "the certificate in \"MY\" is not bound to a container";
    const auto& info = *cert->keyProvInfo;
    EXPECT_NE(info.containerName.find(kReader), std::u16string::npos) << text::ToUtf8(info.containerName);

    auto presence = std::make_shared<test::FakePresence>();
    presence->readers = {kReader};
    auto pin = std::make_shared<test::ScriptedPin>();
    pin->fallback = kPin;
    auto tokens = std::make_shared<token::TokenDirectory>(platform::Pkcs11ModuleLoader(),
                                                          std::vector<std::string>{carriers::kOpenScModule});
    csp::ProviderRegistry registry;
    token::RegisterCarrierProviders(registry, {data_.string(), presence, pin, {}}, tokens);
    auto context = registry.AcquireContext(info.containerName, info.providerName, info.provType, 0);
    ASSERT_TRUE(context) << "the container " << text::ToUtf8(info.containerName) << " does not open";
    Bytes inContainer;
    if (context->GetKeyParam(info.keySpec, csp::KP_CERTIFICATE, inContainer)) {
      EXPECT_EQ(inContainer, issued) << "the container holds another certificate";
    } else {
      EXPECT_EQ(csp::GetLastError(), csp::SCARD_E_NO_SUCH_CERTIFICATE);
      ExpectMessage(robot, kNotOnCarrier);
    }
    // The certificate's public key is the card's.
    Bytes spki;
    ASSERT_TRUE(context->ExportPublicKeyInfo(info.keySpec, spki));
    const auto certificateSpki = token::SpkiOfCertificate(issued);
    ASSERT_TRUE(certificateSpki);
    EXPECT_EQ(token::PublicValueOfSpki(*certificateSpki), token::PublicValueOfSpki(spki));

    // The key exists only on the card: no container file in the data folder, and the card
    // does not give the private key's value.
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(data_ / "containers", ec) || fs::is_empty(data_ / "containers", ec))
        << "key material under the data folder";
    const auto slot = tokens->Find(kReader);
    ASSERT_TRUE(slot);
    const auto opened = token::TokenSession::Open(*slot, false);
    ASSERT_TRUE(opened);
    token::TokenSession& session = **opened;
    ASSERT_EQ(session.Login(std::string(kPin)), 0u);
    const platform::cryptoki::CK_OBJECT_CLASS privateClass = platform::cryptoki::CKO_PRIVATE_KEY;
    const auto keys = session.Find({token::UlongAttribute(platform::cryptoki::CKA_CLASS, privateClass)});
    ASSERT_TRUE(keys);
    ASSERT_FALSE(keys->empty());
    for (const auto key : *keys) {
      const auto value = session.Attribute(key, platform::cryptoki::CKA_VALUE);
      ASSERT_FALSE(value);
      EXPECT_TRUE(value.Error() == platform::cryptoki::CKR_ATTRIBUTE_SENSITIVE ||
                  value.Error() == platform::cryptoki::CKR_ATTRIBUTE_TYPE_INVALID)
          << std::hex << value.Error();
    }
  }

  static void ExpectMessage(const Robot& robot, const QString& text) {
    EXPECT_TRUE(std::find(robot.messages.begin(), robot.messages.end(), text) != robot.messages.end())
        << "no message \"" << text.toStdString() << "\"";
  }

  test::TempDir dir_;
  test::ReferenceSystem system_{dir_.Path()};
  refsys::TlsMode tls_ = refsys::TlsMode::kStandard;
  std::string state_;
  fs::path data_, root_, config_;
  std::unique_ptr<test::VirtualToken> token_;
  std::shared_ptr<platform::MemorySettingsStore> settings_ = std::make_shared<platform::MemorySettingsStore>();
  int lock_ = -1;
};

const QString kInstalled = QString::fromUtf16(wizard::kCertificateInstalled);

}  // namespace

TEST_F(Road, SubscriberWithAutoEnrolment) {
  Robot robot(Artefacts("subscriber-auto-enrolment"), fs::path(state_) / "outbox.txt",
              {{QStringLiteral("E2E-AUTO-0001"), QString::fromLatin1(ids::main_window::kCreateRequest)}});
  Drive(robot);
  ExpectMessage(robot, QString::fromUtf16(wizard::kRequestMade));
  ExpectMessage(robot, kInstalled);
  EXPECT_TRUE(std::count(robot.screens.begin(), robot.screens.end(), QString::fromLatin1(ids::auto_enroll::kDialog)) >
              0)
      << "the auto-enrolment wait was not shown";
  ExpectInstalled("700001", robot);
}

namespace {

// The same window against a request system that speaks only GOST TLS: no OPENSSL_CONF, the
// program's own gost engine.
class RoadOverGostTls : public Road {
 protected:
  void SetUp() override {
    tls_ = refsys::TlsMode::kGost2012_256;
    Road::SetUp();
  }
};

}  // namespace

TEST_F(RoadOverGostTls, SubscriberFetchesTheCertificateLater) {
  Robot robot(Artefacts("subscriber-later"), fs::path(state_) / "outbox.txt",
              {{QStringLiteral("E2E-LATER-0002"), QString::fromLatin1(ids::main_window::kCreateRequest)},
               {QStringLiteral("E2E-LATER-0002"), QString::fromLatin1(ids::main_window::kGetCertificate)}});
  Drive(robot);
  ExpectMessage(robot, QString::fromUtf16(wizard::kRequestSent));
  ExpectMessage(robot, kInstalled);
  ExpectInstalled("700002", robot);
}

TEST_F(Road, OperatorMakesTheRequestForASubscriber) {
  // The operator's own token with the operator's key and certificate, enrolled beforehand with
  // the tool and named in the settings as the operator certificate. Its carrier is blocked
  // (the default): the subscriber's key goes on the subscriber's token.
  test::VirtualToken operatorToken("rutoken-ecp", 35964, {"--label", "Operator", "--serial", "1111111"});
  ASSERT_TRUE(operatorToken.started());
  ASSERT_TRUE(test::WaitForKnownCard(operatorToken, kOperatorReader));
  ASSERT_TRUE(Initialise(kOperatorReader, "Operator"));
  ASSERT_EQ(Tool("enroll --token E2E-OPERATOR-KEY --reader '" + text::ToUtf8(kOperatorReader) + "' --pin " + kPin +
                 " --sms-outbox '" + state_ + "/outbox.txt' --poll-seconds 1"),
            0);
  const auto operatorCert = ReadFile(fs::path(state_) / "issued" / "700003.cer");
  ASSERT_FALSE(operatorCert.empty());

  // The operator loads the certificate as a user does: "Загрузить сертификат", "Выбрать", the
  // operator's certificate among those offered, "Применить", "Закрыть".
  Robot robot(Artefacts("operator"), fs::path(state_) / "outbox.txt",
              {{QString(), QString::fromLatin1(ids::main_window::kOperatorCertificate)},
               {QStringLiteral("E2E-BY-OPERATOR-4"), QString::fromLatin1(ids::main_window::kCreateRequest)},
               {QStringLiteral("E2E-BY-OPERATOR-4"), QString::fromLatin1(ids::main_window::kGetCertificate)}});
  Drive(robot);
  EXPECT_TRUE(std::count(robot.screens.begin(), robot.screens.end(),
                         QString::fromLatin1(ids::select_certificate::kDialog)) > 0);
  EXPECT_TRUE(std::count(robot.screens.begin(), robot.screens.end(), QString::fromLatin1(ids::sms_code::kDialog)) == 0)
      << "an operator confirms with the key, not with an SMS code";
  ExpectMessage(robot, kInstalled);
  ExpectInstalled("700004", robot);
}

TEST_F(Road, AKeyTheCarrierCannotMakeIsRefusedAndMadeNowhere) {
  // OpenSC makes no GOST R 34.10-2012 512-bit keys: the request ends at a message naming the
  // carrier, and no key exists anywhere.
  Robot robot(Artefacts("key-the-carrier-cannot-make"), fs::path(state_) / "outbox.txt",
              {{QStringLiteral("E2E-LONG-KEY-5"), QString::fromLatin1(ids::main_window::kCreateRequest)}});
  Drive(robot);
  bool named = false;
  for (const auto& message : robot.messages) {
    named |=
        message.contains(QString::fromUtf16(wizard::kCannotMakeKeys) + QString::fromUtf16(wizard::kKeyGost2012_512)) &&
        message.contains(QStringLiteral("RUTOKEN"), Qt::CaseInsensitive);
  }
  EXPECT_TRUE(named) << "no message naming the carrier and the generation";
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(data_ / "containers", ec) || fs::is_empty(data_ / "containers", ec));
  EXPECT_FALSE(fs::exists(fs::path(state_) / "issued" / "700005.cer"));
}
