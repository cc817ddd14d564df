// The form preview dialog on the offscreen platform: the windows-1251 form, the buttons of
// each mode, their anchoring on resize, the PDF file and closing with the abort question.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "gui/control_ids.h"
#include "gui/doc_dlg.h"
#include "gui/finish_dialogs.h"
#include "gui/messages.h"
#include "gui/pdf_pages.h"
#include "gui/qt_environment.h"
#include "render/form_render.h"
#include "support/scripted_ui.h"
#include "wizard/messages.h"

namespace ids = orvane::gui::ids;

using namespace orvane;
using gui::CDocDlg;

namespace {

[[maybe_unused]] auto* const kQt = ::testing::AddGlobalTestEnvironment(new test::QtEnvironment("gui_test"));

// Counts how often it is asked and never supplies a code, which the sign path treats as no code
// given.
class NoSmsCode : public wizard::SmsCodeSource {
 public:
  std::optional<std::u16string> SmsCode(WindowHandle, const std::u16string&, const std::u16string&) override {
    ++asked;
    return std::nullopt;
  }
  int asked = 0;
};

// The form declares windows-1251 and is written in that encoding. The style sets body text to 8pt
// and h1 through a "font:" shorthand; h2 has no rule of its own.
const QString kForm = QStringLiteral(
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
    "<style type=\"text/css\">body { font-size: 8pt; } h1 { font: bold 20pt/24pt Verdana, sans-serif; }</style>"
    "</head><body><h1>Заявление на сертификат</h1><p>Владелец: Иванов Иван Иванович</p><h2>Сведения о "
    "ключе</h2></body></html>");

struct Fixture {
  Fixture() {
    EXPECT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("TVK-test.html"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    QStringEncoder encoder("windows-1251");
    file.write(encoder.encode(kForm));
  }
  // The services refer to this fixture's members, so the fixture must outlive every preview made
  // from it.
  wizard::PreviewServices Services() { return {ui, requestSystem, registry, sms}; }
  // Request mode uses a fresh request form context; Certificate mode uses a token id and the
  // print-only flag.
  std::unique_ptr<wizard::DocumentPreview> Request() {
    return std::make_unique<wizard::DocumentPreview>(Services(), std::make_shared<wizard::requestFormContext>());
  }
  std::unique_ptr<wizard::DocumentPreview> Certificate(bool printOnly) {
    return std::make_unique<wizard::DocumentPreview>(Services(), u"token", printOnly);
  }

  QTemporaryDir dir;
  QString path;
  test::ScriptedUi ui;
  net::RequestSystem requestSystem{"127.0.0.1", 1};
  csp::ProviderRegistry registry;
  NoSmsCode sms;
};

QPushButton* ButtonOf(CDocDlg& dlg, const char* id) {
  return dlg.findChild<QPushButton*>(QString::fromLatin1(id));
}

// Runs `answer` on the modal dialog `id` (a child of `parent`) once it is shown; counts how
// often it ran.
struct ModalAnswer {
  // Every 10 ms the timer looks for a visible child of `parent` with object name `id`, runs
  // `answer` on the first one and counts the run. The timer fires inside the nested loop of a
  // modal opened by the code under test. An empty `id` matches any child. The lambda captures
  // `this`, so the struct must stay where it was built.
  ModalAnswer(QWidget& parent, const QString& id, std::function<void(QWidget&)> answer) {
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&parent, id, answer = std::move(answer), this] {
      for (auto* w : parent.findChildren<QWidget*>(id)) {
        if (w->isVisible()) {
          ++runs;
          answer(*w);
          return;
        }
      }
    });
    timer.start();
  }
  QTimer timer;
  int runs = 0;
};

// Only a press is sent, with no release.
void SendKey(QWidget& w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(&w, &press);
}

}  // namespace

TEST(DocDlg, ShowsTheDecodedFormWithALargerHeading) {
  Fixture f;
  auto preview = f.Request();
  CDocDlg dlg(f.path, *preview);
  ASSERT_TRUE(dlg.Loaded());
  // The cursor at position 0 means the form is shown from its top.
  EXPECT_EQ(dlg.View()->textCursor().position(), 0);  // shown from its top
  EXPECT_EQ(dlg.objectName(), QString::fromLatin1(ids::document::kDialog));
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Информация о запросе на сертификат"));
  const QString text = dlg.View()->toPlainText();
  EXPECT_TRUE(text.contains(QStringLiteral("Заявление на сертификат"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Владелец: Иванов Иван Иванович"))) << text.toStdString();

  // The heading sizes as the style sheet gives them: h1 by its "font:" rule (family included), h2 (no rule of its
  // own) one and a half times the body's.
  qreal heading = 0, subheading = 0, body = 0;
  // Each block's font is read from its first fragment's character format.
  for (QTextBlock b = dlg.View()->document()->begin(); b.isValid(); b = b.next()) {
    const QFont font = b.begin().fragment().charFormat().font();
    if (b.text().startsWith(QStringLiteral("Заявление"))) {
      heading = font.pointSizeF();
      EXPECT_TRUE(font.bold());
      EXPECT_TRUE(b.begin().fragment().charFormat().fontFamilies().toStringList().contains(QStringLiteral("Verdana")));
    }
    if (b.text().startsWith(QStringLiteral("Сведения"))) subheading = font.pointSizeF();
    if (b.text().startsWith(QStringLiteral("Владелец"))) body = font.pointSizeF();
  }
  EXPECT_DOUBLE_EQ(heading, 20);
  // 12 is 1.5 × the body's 8.
  EXPECT_DOUBLE_EQ(subheading, 12);
  EXPECT_DOUBLE_EQ(body, 8);
}

TEST(DocDlg, FontShorthandsBecomeLonghands) {
  // A shorthand with a size becomes five longhands, and the parts it leaves out become "normal".
  EXPECT_EQ(gui::ExpandFontShorthands(QStringLiteral("<p style=\"font: italic 10px 'Times New Roman'\">x</p>")),
            QStringLiteral("<p style=\"font-style: italic; font-variant: normal; font-weight: normal; font-size: "
                           "10px; font-family: 'Times New Roman'\">x</p>"));
  // Neither a longhand nor a shorthand without a size is touched.
  const QString untouched = QStringLiteral("<style>p { font-size: 7pt; font: caption }</style>");
  EXPECT_EQ(gui::ExpandFontShorthands(untouched), untouched);
}

TEST(DocDlg, RequestModeSignsAndStaysOpenWithoutACode) {
  Fixture f;
  auto preview = f.Request();
  CDocDlg dlg(f.path, *preview);
  dlg.show();
  auto* sign = ButtonOf(dlg, ids::document::kSign);
  EXPECT_EQ(sign->text(), QStringLiteral("Подписать и отправить"));
  EXPECT_FALSE(sign->isHidden());
  EXPECT_TRUE(sign->isEnabled());
  EXPECT_TRUE(ButtonOf(dlg, ids::document::kPrint)->isEnabled());
  EXPECT_TRUE(ButtonOf(dlg, ids::document::kWriteToCarrier)->isHidden());
  EXPECT_EQ(ButtonOf(dlg, "pdf")->text(), QStringLiteral("Сохранить в PDF"));
  // Request mode has exactly one shortcut; agent mode has none.
  EXPECT_EQ(dlg.findChildren<QShortcut*>().size(), 1);

  sign->click();  // no SMS code: nothing is sent
  // Signing asked the code source exactly once.
  EXPECT_EQ(f.sms.asked, 1);
  EXPECT_TRUE(dlg.isVisible());

  // Enter does nothing.
  SendKey(*dlg.View(), Qt::Key_Return);
  // Enter goes to the dialog itself as well as to the view.
  SendKey(dlg, Qt::Key_Return);
  EXPECT_TRUE(dlg.isVisible());
  // Closes the dialog, which is still open.
  dlg.done(QDialog::Rejected);
}

TEST(DocDlg, CertificateModeBeforeAndAfterSigning) {
  Fixture f;
  auto preview = f.Certificate(false);
  CDocDlg dlg(f.path, *preview);
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Информация о сертификате"));
  auto* sign = ButtonOf(dlg, ids::document::kSign);
  auto* print = ButtonOf(dlg, ids::document::kPrint);
  auto* write = ButtonOf(dlg, ids::document::kWriteToCarrier);
  EXPECT_EQ(sign->text(), QStringLiteral("Подписать"));
  EXPECT_TRUE(sign->isEnabled());
  EXPECT_FALSE(write->isHidden());
  EXPECT_FALSE(write->isEnabled());
  EXPECT_FALSE(print->isEnabled());

  // The buttons follow the preview's flags once UpdateButtons is called again.
  preview->formSigned = true;
  preview->canWrite = true;
  dlg.UpdateButtons();
  EXPECT_FALSE(sign->isEnabled());
  EXPECT_TRUE(write->isEnabled());
  EXPECT_TRUE(print->isEnabled());

  dlg.show();
  // Writing to the carrier accepts the dialog.
  write->click();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST(DocDlg, PrintOnlyHidesSignAndWriteAndClosesWithoutAQuestion) {
  Fixture f;
  auto preview = f.Certificate(true);
  CDocDlg dlg(f.path, *preview);
  dlg.show();
  EXPECT_TRUE(ButtonOf(dlg, ids::document::kSign)->isHidden());
  EXPECT_TRUE(ButtonOf(dlg, ids::document::kWriteToCarrier)->isHidden());
  EXPECT_TRUE(ButtonOf(dlg, ids::document::kPrint)->isEnabled());
  // The alert is answered if it ever appears, and zero runs prove that print-only mode closed
  // without asking.
  ModalAnswer question(dlg, QString::fromLatin1(ids::document_alert::kDialog),
                       [](QWidget& w) { static_cast<QDialog&>(w).done(1); });
  SendKey(dlg, Qt::Key_Escape);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
  EXPECT_EQ(question.runs, 0);
}

TEST(DocDlg, AgentModeHasNoPrintHotKey) {
  Fixture f;
  auto preview = f.Certificate(false);
  preview->agentMode = true;
  CDocDlg dlg(f.path, *preview);
  EXPECT_TRUE(dlg.findChildren<QShortcut*>().isEmpty());
}

TEST(DocDlg, ButtonsKeepTheirDistanceFromTheRightEdge) {
  for (bool request : {true, false}) {
    Fixture f;
    auto preview = request ? f.Request() : f.Certificate(false);
    CDocDlg dlg(f.path, *preview);
    dlg.show();
    dlg.resize(1000, 500);
    QApplication::processEvents();
    // The gap from the dialog's right edge to a button's left edge stays the same across resizes,
    // so the buttons are anchored to the right.
    auto gap = [&](const char* id) { return dlg.width() - ButtonOf(dlg, id)->geometry().left(); };
    EXPECT_EQ(gap(ids::document::kPrint), 140);
    EXPECT_EQ(gap(ids::document::kSign), request ? 360 : 260);
    // The right margin is also unchanged, so the print button keeps its width.
    const int printRight = dlg.width() - ButtonOf(dlg, ids::document::kPrint)->geometry().right();
    dlg.resize(1300, 700);
    QApplication::processEvents();
    EXPECT_EQ(dlg.width(), 1300);
    EXPECT_EQ(gap(ids::document::kPrint), 140);
    EXPECT_EQ(gap(ids::document::kSign), request ? 360 : 260);
    EXPECT_EQ(dlg.width() - ButtonOf(dlg, ids::document::kPrint)->geometry().right(), printRight);
    if (!request) {
      EXPECT_EQ(gap(ids::document::kWriteToCarrier), 432);
    }
    // At 1300×700 the view fills everything below a 50 px top strip: (0,50) with size 1300×650.
    EXPECT_EQ(dlg.View()->geometry(), QRect(0, 50, 1300, 650));
    // Nothing overlaps in the row.
    const QRect pdf = ButtonOf(dlg, "pdf")->geometry();
    // The PDF button must not overlap any of the other three.
    for (const char* id : {ids::document::kSign, ids::document::kPrint, ids::document::kWriteToCarrier})
      EXPECT_FALSE(pdf.intersects(ButtonOf(dlg, id)->geometry())) << id;
    EXPECT_FALSE(
        ButtonOf(dlg, ids::document::kSign)->geometry().intersects(ButtonOf(dlg, ids::document::kPrint)->geometry()));
    if (!request) {
      EXPECT_FALSE(ButtonOf(dlg, ids::document::kWriteToCarrier)
                       ->geometry()
                       .intersects(ButtonOf(dlg, ids::document::kSign)->geometry()));
    }
    dlg.done(QDialog::Rejected);
  }
}

// Skipped when pdftotext is absent. The "-" argument sends the extracted text to standard output.
TEST(DocDlg, SavesAReadablePdf) {
  const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  if (pdftotext.isEmpty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  Fixture f;
  auto preview = f.Request();
  CDocDlg dlg(f.path, *preview);
  const QString pdf = f.dir.filePath(QStringLiteral("form.pdf"));
  ASSERT_TRUE(dlg.SaveAsPdf(pdf));
  QProcess process;
  process.start(pdftotext, {pdf, QStringLiteral("-")});
  ASSERT_TRUE(process.waitForFinished(30000));
  EXPECT_EQ(process.exitCode(), 0);
  const QString text = QString::fromUtf8(process.readAllStandardOutput());
  EXPECT_TRUE(text.contains(QStringLiteral("Заявление на сертификат"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Иванов Иван Иванович"))) << text.toStdString();
}

TEST(DocDlg, SavingIntoAMissingFolderFails) {
  Fixture f;
  auto preview = f.Request();
  CDocDlg dlg(f.path, *preview);
  const QString pdf = f.dir.filePath(QStringLiteral("missing/form.pdf"));
  QString shown;
  // With an empty id any visible child matches, and only message boxes are answered.
  ModalAnswer box(dlg, QString(), [&](QWidget& w) {
    if (auto* message = qobject_cast<QMessageBox*>(&w)) {
      shown = message->text();
      message->accept();
    }
  });
  EXPECT_FALSE(dlg.SaveAsPdf(pdf));
  // The message is kPdfNotSaved with the path in native separators, and no file is left behind.
  EXPECT_EQ(shown, QString::fromUtf16(gui::kPdfNotSaved).arg(QDir::toNativeSeparators(pdf)));
  EXPECT_FALSE(QFile::exists(pdf));
}

TEST(DocDlg, EscapeAsksBeforeAbandoningARequest) {
  Fixture f;
  auto preview = f.Request();
  CDocDlg dlg(f.path, *preview);
  dlg.show();
  {
    // The block scope destroys `keep` and stops its timer before `abort` is armed, so the second
    // alert cannot be cancelled by the first answer.
    ModalAnswer keep(dlg, QString::fromLatin1(ids::document_alert::kDialog),
                     [](QWidget& w) { w.findChild<QPushButton*>(QString::fromLatin1(ids::kCancel))->click(); });
    SendKey(dlg, Qt::Key_Escape);
    EXPECT_EQ(keep.runs, 1);
    EXPECT_TRUE(dlg.isVisible());
  }
  // The alert gives kDocumentNotSent as its reason, and OK abandons the request with a Rejected
  // result.
  ModalAnswer abort(dlg, QString::fromLatin1(ids::document_alert::kDialog), [](QWidget& w) {
    EXPECT_EQ(w.findChild<QLabel*>(QString::fromLatin1(ids::document_alert::kReason))->text(),
              QString::fromUtf16(wizard::kDocumentNotSent));
    w.findChild<QPushButton*>(QString::fromLatin1(ids::kOk))->click();
  });
  SendKey(dlg, Qt::Key_Escape);
  EXPECT_EQ(abort.runs, 1);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

// On A4 the security guide starts a page of its own (the form asks for a page break after the
// block before it) and each signature blank is printed whole on one line.
TEST(DocDlg, CertificateFormOnPaperKeepsItsPageBreakAndWholeBlanks) {
  // Skipped when pdftotext is absent, as in SavesAReadablePdf.
  if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
    GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  }
  QFile cer(QStringLiteral(ORVANE_TEST_DATA_DIR "/head-ca/rootA.cer"));
  ASSERT_TRUE(cer.open(QIODevice::ReadOnly));
  const QByteArray der = cer.readAll();
  test::ScriptedUi ui;
  const render::FormRenderer forms({"г. Москва", "+7 495 000-00-00"});
  const auto html = forms.RenderCertificateHtml(
      ui, nullptr,
      std::span(reinterpret_cast<const std::uint8_t*>(der.constData()), static_cast<std::size_t>(der.size())));
  ASSERT_TRUE(html);
  Fixture f;
  QFile form(f.path);
  // Truncate replaces the fixture's sample form with the rendered certificate form.
  ASSERT_TRUE(form.open(QIODevice::WriteOnly | QIODevice::Truncate));
  form.write(html->data(), static_cast<qint64>(html->size()));
  form.close();
  auto preview = f.Certificate(true);
  CDocDlg dlg(f.path, *preview);
  const QString pdf = f.dir.filePath(QStringLiteral("certificate.pdf"));
  ASSERT_TRUE(dlg.SaveAsPdf(pdf));
  // PdfPages yields the text of each page. The pages are joined with a separator only for the
  // failure output.
  const auto pages = test::PdfPages(pdf);
  ASSERT_TRUE(pages);
  const QString all = pages->join(QStringLiteral("\n----\n"));

  const QString guide = QStringLiteral("Руководство по обеспечению безопасности");
  const auto guidePage =
      std::find_if(pages->begin(), pages->end(), [&](const QString& p) { return p.contains(guide); });
  ASSERT_NE(guidePage, pages->end()) << all.toStdString();
  // The guide is not on the first page and opens the page it is on.
  EXPECT_GT(guidePage - pages->begin(), 0);
  EXPECT_TRUE(guidePage->trimmed().startsWith(guide)) << all.toStdString();
  EXPECT_TRUE((guidePage - 1)->contains(QStringLiteral("УЦ Talvik:"))) << "the signatures end the page before";

  // The owner's acknowledgement and the CA's signature: both blanks whole.
  const QString blank = QStringLiteral("____________________________/__________________________________");
  // Each blank appears whole exactly twice, so neither was split across lines.
  EXPECT_EQ(all.count(blank), 2) << all.toStdString();
}

// "Сохранить в PDF" proposes the form's title as the file name: in the documents folder, or in
// the home folder while there is none (not "Documents" as the name of a file at home).
TEST(DocDlg, PdfIsProposedUnderTheFormsTitle) {
  Fixture f;
  QFile form(f.path);
  ASSERT_TRUE(form.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QStringEncoder encoder("windows-1251");
  form.write(
      encoder.encode(QStringLiteral("<html><head><title>Запрос на сертификат X.509</title></head>"
                                    "<body><p>Бланк</p></body></html>")));
  form.close();
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // HOME and XDG_CONFIG_HOME are pointed into a temporary folder so the standard locations resolve
  // there. Both are restored at the end.
  const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", QFile::encodeName(home.path()));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
  auto preview = f.Request();
  CDocDlg dlg(f.path, *preview);
  // Without a Documents folder the proposal lands in home. The path is worked out again on each
  // call, so creating the folder changes the next answer.
  EXPECT_EQ(dlg.ProposedPdfPath(), home.filePath(QStringLiteral("Запрос на сертификат X.509.pdf")));
  ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Documents")));
  EXPECT_EQ(dlg.ProposedPdfPath(), home.filePath(QStringLiteral("Documents/Запрос на сертификат X.509.pdf")));
  qputenv("HOME", oldHome);
  // qgetenv returns a null array for an unset variable, so such a variable is unset again rather
  // than set to empty.
  if (oldConfig.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", oldConfig);
  }
}
