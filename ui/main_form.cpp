// Drelvik's one window: layout, dialogs, the run bound to the log and the picture, and the
// error box.
#include "main_form.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <cstdio>
#include <string_view>
#include <utility>

#include "ui/error_box_text.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/file_drop.hpp"
#include "ui/log_view.hpp"
#include "ui/picture_view.hpp"

namespace drelvik {
namespace {

// A button that Enter presses too while it has the focus, as Space does. There
// is no default button, so Enter elsewhere presses nothing.
class PushButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Shift and the keypad flag are left out on purpose: the keypad's Enter arrives with
    // KeypadModifier set, so asking for no modifiers at all would turn it away.
    const auto chords = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (enter && (event->modifiers() & chords) == Qt::NoModifier) {
      click();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

// A label whose access key gives its control the focus and does nothing more: QLabel's own
// would also click a box, and the Loader box is switched on the box alone.
class CaptionLabel final : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::Shortcut && buddy() != nullptr) {
      if (buddy()->isEnabled()) buddy()->setFocus(Qt::ShortcutFocusReason);
      return true;
    }
    return QLabel::event(event);
  }
};

using form::DesignRect;

QString textOf(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The text with its access key marked, which Qt shows underlined.
QString designText(std::string_view name) {
  return textOf(form::mnemonicText(form::control(name)));
}

int scaled(int pixels, double scale) { return qRound(pixels * scale); }

void place(QWidget& widget, DesignRect rect, double scale) {
  // Each number is rounded on its own, so a right edge can land a pixel away from its scaled
  // place. At scale 16/13, Label2 (left 224, width 33) gets 276 and 41 and ends at 317, while 257
  // scales to 316.
  widget.setGeometry(scaled(rect.left, scale), scaled(rect.top, scale), scaled(rect.width, scale),
                     scaled(rect.height, scale));
}

// Labels size themselves to their text, as they did in the design: a wider
// font widens them instead of cutting the text. A right-aligned label keeps
// its right edge.
void fitLabelToText(QLabel& label, double scale) {
  const QFontMetrics metrics(label.font());
  QRect rect = label.geometry();
  const form::ControlDesign& design = form::control(label.objectName().toStdString());
  const int textWidth = metrics.horizontalAdvance(textOf(design.text));
  if (textWidth > rect.width()) {
    if (label.alignment() & Qt::AlignRight) {
      rect.setLeft(rect.right() + 1 - textWidth);
    } else {
      rect.setWidth(textWidth);
    }
  }
  // Never nearer its control than the design's least room.
  const int clear =
      qRound(form::control(design.captionOf).rect.left * scale) - qRound(form::kLabelGap * scale);
  if (rect.x() + rect.width() > clear) rect.moveLeft(clear - rect.width());
  rect.setHeight(qMax(rect.height(), metrics.height()));
  label.setGeometry(rect);
}

QString defaultOutputPath() {
  QString folder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
  // A folder that is a drive's root already ends with a separator and must not get a second one.
  if (!folder.endsWith(QDir::separator())) folder += QDir::separator();
  return folder + textOf(form::kDefaultOutputName);
}

}  // namespace

QFont formFont() {
  const QString designFamily = textOf(form::kFontFamily);
  // Qt silently substitutes another font for a family it lacks, so the family is looked up before
  // it is asked for.
  if (QFontDatabase::families().contains(designFamily, Qt::CaseInsensitive)) {
    QFont font(designFamily);
    font.setPointSize(form::kFontPointSize);
    return font;
  }
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

void WriteLog(LogView& log, const QString& text) {
  log.appendLine(text);
  log.scrollToEnd();
}

TForm1::TForm1(FileDialogs& dialogs, std::optional<double> textHeight, QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs),
      // Called on the run's thread: the news are shown on the window's.
      run_(
          [this] { QMetaObject::invokeMethod(this, &TForm1::showRunNews, Qt::QueuedConnection); }) {
  setObjectName(QStringLiteral("Form1"));
  // Close and minimise only: the window is not maximised, but it can be made larger than
  // designed, which gives the picture room.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFont(formFont());
  QPalette buttonFace = palette();
  buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
  setPalette(buttonFace);
  setAutoFillBackground(true);

  createControls();
  layOut(textHeight.value_or(QFontMetrics(font()).height()) / kDesignTextHeight);
  move(form::kWindowLeft, form::kWindowTop);
  setTabOrderAndFocus();
  new FileDropTarget(
      *this, *Edit4, [this](const QString& path) { inputFileChosen(path); },
      [this](const QString& path) { Edit4->setText(path); });

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
  connect(CheckBox1, &QCheckBox::toggled, this, &TForm1::CheckBox1Click);
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TForm1::ComboBox1Change);
  // One wait after the news shown, started again by each.
  newsTimer_.setSingleShot(true);
  newsTimer_.setInterval(kNewsIntervalMs);
  connect(&newsTimer_, &QTimer::timeout, this, [this] {
    if (runState_ == WindowRunState::Going && run_.newsWaiting()) showRunNews();
  });
  FormCreate();
}

TForm1::~TForm1() { run_.cancelAndWait(); }

void TForm1::createControls() {
  const auto named = [](QWidget* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
  };
  const auto button = [this, &named](const char* name) {
    auto* result = new PushButton(designText(name), this);
    named(result, name);
    result->setAutoDefault(false);
    result->setDefault(false);
    result->setFocusPolicy(Qt::StrongFocus);
    return result;
  };
  const auto label = [this, &named](const char* name) {
    auto* result = new CaptionLabel(designText(name), this);
    named(result, name);
    result->setFocusPolicy(Qt::NoFocus);
    result->setTextFormat(Qt::PlainText);
    result->setAlignment((form::control(name).alignRight ? Qt::AlignRight : Qt::AlignLeft) |
                         Qt::AlignTop);
    return result;
  };

  // Wraps long lines, no scroll bars; Tab goes on to the next control.
  Memo1 = new LogView(this);
  named(Memo1, "Memo1");
  Memo1->setAccessibleName(QStringLiteral("Log"));

  Label1 = label("Label1");
  Edit1 = new QLineEdit(this);
  named(Edit1, "Edit1");
  Button4 = button("Button4");

  Label5 = label("Label5");
  Edit4 = new QLineEdit(this);
  named(Edit4, "Edit4");
  Button6 = button("Button6");

  Label2 = label("Label2");
  CheckBox1 = new QCheckBox(this);
  named(CheckBox1, "CheckBox1");
  CheckBox1->setFocusPolicy(Qt::StrongFocus);

  Label3 = label("Label3");
  ComboBox1 = new QComboBox(this);
  named(ComboBox1, "ComboBox1");
  for (const ImageFormatName& row : kImageFormatNames) ComboBox1->addItem(textOf(row.label));
  ComboBox1->setFocusPolicy(Qt::StrongFocus);
  Label4 = label("Label4");
  Edit2 = new QLineEdit(this);
  named(Edit2, "Edit2");
  showFormat(formChoices_.view());

  Button1 = button("Button1");
  ProgressBar1 = new QProgressBar(this);
  named(ProgressBar1, "ProgressBar1");
  ProgressBar1->setRange(0, form::kProgressSteps);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFocusPolicy(Qt::NoFocus);
  ProgressBar1->setAccessibleName(QStringLiteral("Progress"));
  // Each label's access key gives its control the focus.
  for (QLabel* caption : {Label1, Label5, Label2, Label3, Label4}) {
    const form::ControlDesign& design = form::control(caption->objectName().toStdString());
    caption->setBuddy(findChild<QWidget*>(textOf(design.captionOf)));
  }

  Image1 = new PictureView(this);
  named(Image1, "Image1");
  Image1->setFocusPolicy(Qt::NoFocus);
}

void TForm1::layOut(double scale) {
  scale_ = scale;
  const QSize designed(scaled(form::kClientWidth, scale), scaled(form::kClientHeight, scale));
  setMinimumSize(designed);
  resize(designed);
  for (const form::ControlDesign& design : form::kControls) {
    place(*findChild<QWidget*>(textOf(design.name)), design.rect, scale);
  }
  for (QLabel* label : {Label1, Label5, Label2, Label3, Label4}) fitLabelToText(*label, scale);
  placePicture();
}

void TForm1::placePicture() {
  const DesignRect design = form::control("Image1").rect;
  // Measured from the design and not from the picture's present size, so repeated resizes do not
  // add up. At scale 1, a window of 757 by 437 has 100 to spare each way, and the picture becomes
  // 741 by 237.
  const int extraWidth = width() - scaled(form::kClientWidth, scale_);
  const int extraHeight = height() - scaled(form::kClientHeight, scale_);
  Image1->setGeometry(scaled(design.left, scale_), scaled(design.top, scale_),
                      scaled(design.width, scale_) + qMax(0, extraWidth),
                      scaled(design.height, scale_) + qMax(0, extraHeight));
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placePicture();
}

void TForm1::setTabOrderAndFocus() {
  constexpr auto order = form::tabOrder();
  const auto widget = [this](std::string_view name) { return findChild<QWidget*>(textOf(name)); };
  // Each call links one pair, so the chain is built from the front: Button1 to Memo1, Memo1 to
  // Edit1 and so on. Names past order.count are empty, because labels and the picture have no tab
  // stop.
  for (std::size_t i = 1; i < order.count; ++i) {
    QWidget::setTabOrder(widget(order.names[i - 1]), widget(order.names[i]));
  }
  widget(order.names[0])->setFocus();
}

void TForm1::FormCreate() {
  setWindowTitle(QString::fromLatin1(kWindowCaption));
  Edit4->setText(defaultOutputPath());
}

ProcessRequest TForm1::requestFromFields() const {
  ProcessRequest request;
  // The texts are taken as typed, empty ones included, and handed on as UTF-8.
  request.inputPath = Edit1->text().toStdString();
  request.outputPath = Edit4->text().toStdString();
  request.mode = CheckBox1->isChecked() ? ProcessMode::Loader : ProcessMode::Flash;
  return request;
}

// Qt must not see an exception leave a slot: an error ends the handler here
// and is shown in the box, and the window goes on.
template <typename Handler>
void TForm1::handleErrors(Handler&& handler) {
  runShowingErrors(handler,
                   [this](const std::string& text) { showError(QString::fromStdString(text)); });
}

void TForm1::Button1Click() {
  // During a run Process reads Cancel. A press that arrives while the window catches up
  // before the run must not start a second run.
  if (runState_ == WindowRunState::Going) {
    run_.cancel();
    return;
  }
  if (runState_ == WindowRunState::CatchingUp) return;
  runState_ = WindowRunState::CatchingUp;
  Image1->clear();
  ProgressBar1->setValue(0);
  Memo1->clear();
  QCoreApplication::processEvents();
  // Closed while catching up: no run.
  if (runState_ != WindowRunState::CatchingUp) return;
  // Taken once, after the catch-up, so that what the user typed up to the click counts; the
  // fields stay free during the run, for the next one.
  RunJob job;
  job.request = requestFromFields();
  job.choices = formChoices_.runChoices(Edit2->text().toStdString());
  runState_ = WindowRunState::Going;
  Button1->setText(textOf(form::mnemonicText(form::processDesign(true))));
  run_.start(std::move(job));
}

void TForm1::showRunNews() {
  if (runState_ != WindowRunState::Going) return;
  RunNews news = run_.takeNews(std::move(shownLines_));
  for (std::size_t i = 0; i < news.lines.size(); ++i) Memo1->appendLine(news.lines.line(i));
  shownLines_ = std::move(news.lines);
  if (news.progressed) ProgressBar1->setValue(form::progressPosition(news.done, news.total));
  if (news.ended) {
    showRunEnd(run_.finish());
    return;
  }
  newsTimer_.start();
}

void TForm1::showRunEnd(RunResult result) {
  runState_ = WindowRunState::Idle;
  Button1->setText(designText("Button1"));
  const std::optional<std::string> error = result.error();
  const bool cancelled = result.cancelled;
  if (result.hasPicture()) {
    ProgressBar1->setValue(form::kProgressSteps);
    Image1->showRun(std::move(result));
  } else {
    ProgressBar1->setValue(0);
  }
  // A cancel is the user's own: the log says where the run stopped, no box.
  if (cancelled) {
    WriteLog(*Memo1, QString::fromStdString(*error));
  } else if (error) {
    showError(QString::fromStdString(*error));
  }
  emit runEnded();
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (runState_ == WindowRunState::Going) {
    run_.cancelAndWait();
    Button1->setText(designText("Button1"));
    ProgressBar1->setValue(0);
  }
  runState_ = WindowRunState::Idle;
  QWidget::closeEvent(event);
}

void TForm1::CheckBox1Click() {
  showFormat(formChoices_.setLoader(CheckBox1->isChecked(), Edit4->text().toStdString()));
}

void TForm1::ComboBox1Change() {
  showFormat(formChoices_.chooseFormat(ComboBox1->currentIndex(), Edit4->text().toStdString()));
}

void TForm1::showFormat(const FormView& view) {
  {
    const QSignalBlocker quiet(ComboBox1);
    ComboBox1->setCurrentIndex(static_cast<int>(view.shown));
  }
  ComboBox1->setEnabled(view.listEnabled);
  Edit2->setEnabled(view.machineEnabled);
  if (view.output) Edit4->setText(QString::fromStdString(*view.output));
}

void TForm1::Button4Click() {
  handleErrors([this] {
    const auto path = dialogs_.choose(this, {FileDialogKind::Open, textOf(form::kOpenDialog.title),
                                             textOf(form::kOpenDialog.filterLabel)});
    if (path) inputFileChosen(*path);
  });
}

void TForm1::inputFileChosen(const QString& path) {
  Edit1->setText(path);
  Edit4->setText(QString::fromStdString(formChoices_.outputForInput(path.toStdString())));
}

void TForm1::Button6Click() {
  handleErrors([this] {
    const auto path = dialogs_.choose(this, {FileDialogKind::Save, textOf(form::kSaveDialog.title),
                                             textOf(form::kSaveDialog.filterLabel)});
    // The chosen name is taken as it is, with no ending added; a cancelled dialog leaves the field
    // alone.
    if (path) Edit4->setText(*path);
  });
}

void TForm1::showError(const QString& text) {
  // This also runs inside the catch block of runShowingErrors, where nothing further out would
  // stop a new exception from reaching Qt.
  try {
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), text,
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("errorBox"));
    box.exec();
  } catch (...) {
    // Nothing is left to show it with.
    std::fputs("Drelvik: an error could not be shown\n", stderr);
  }
}

}  // namespace drelvik
