// The window's picture held against drelvik-cli's: after a run in the window, every pixel of
// every mark of the SVG drelvik-cli draws for the same file and choices has that mark's colour
// in the grabbed picture, and hovering it shows its title; a resize draws the picture again at
// the new width, and an error run leaves nothing.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/run/picture.hpp"
#include "core/run/process.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/damaged_files.hpp"
#include "tests/support/memory_log.hpp"
#include "tests/support/picture_files.hpp"
#include "tests/ui/form_runs.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/main_form.hpp"
#include "ui/picture_view.hpp"

using namespace drelvik;
using drelvik::testing::Bytes;

namespace {

class NoDialogs : public FileDialogs {
 public:
  std::optional<QString> choose(QWidget*, const FileDialogRequest&) override {
    return std::nullopt;
  }
};

// Presses OK on every modal box that opens while it lives, and counts them.
class BoxAnswerer {
 public:
  BoxAnswerer() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      ++boxes;
      box->button(QMessageBox::Ok)->click();
    });
    timer_.start();
  }
  int boxes = 0;

 private:
  QTimer timer_;
};

// What a picture shows, as an SVG gives it or as drawPicture does: the rectangles in the
// order they are painted, and the lines (between pixel centres), which may cross them.
struct Sheet {
  struct Rect {
    QRect rect;
    QRgb colour;
    QString title;
  };
  struct Line {
    QPointF from;
    QPointF to;
    QRgb colour;
  };
  struct Text {
    QPoint at;  // x where the anchor is, y the baseline
    TextAnchor anchor;
    QString text;
  };
  QSize size;
  QRgb background = 0;
  int fontSize = 0;
  std::vector<Rect> rects;
  std::vector<Line> lines;
  std::vector<Text> texts;
};

QRgb rgbOf(PictureInk ink) { return colourOf(ink) | 0xFF000000U; }

Sheet sheetOfPicture(const Picture& picture) {
  Sheet sheet;
  sheet.size = {picture.width, picture.height};
  sheet.background = rgbOf(PictureInk::Background);
  for (const PictureMark& mark : picture.marks)
    sheet.rects.push_back({QRect(mark.x, mark.y, mark.width, mark.height), rgbOf(mark.ink),
                           QString::fromStdString(mark.title)});
  for (const PictureLine& line : picture.lines)
    sheet.lines.push_back({QPointF(line.x1 + 0.5, line.y1 + 0.5),
                           QPointF(line.x2 + 0.5, line.y2 + 0.5), rgbOf(line.ink)});
  sheet.fontSize = picture.fontSize;
  for (const PictureText& text : picture.texts)
    sheet.texts.push_back({QPoint(text.x, text.y), text.anchor, QString::fromStdString(text.text)});
  return sheet;
}

// drelvik-cli's SVG read back; its first rectangle is the background.
std::optional<Sheet> sheetOfSvg(const QByteArray& svg) {
  Sheet sheet;
  QXmlStreamReader xml(svg);
  const auto number = [&xml](const char* name) {
    return xml.attributes().value(QLatin1String(name)).toDouble();
  };
  bool first = true;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("svg")) {
      sheet.size = QSize(int(number("width")), int(number("height")));
    } else if (xml.name() == QLatin1String("rect")) {
      const QRgb colour =
          QColor(xml.attributes().value(QLatin1String("fill")).toString()).rgb() | 0xFF000000U;
      const QRect rect(int(number("x")), int(number("y")), int(number("width")),
                       int(number("height")));
      if (first) {
        sheet.background = colour;
        first = false;
        continue;
      }
      sheet.rects.push_back({rect, colour, {}});
    } else if (xml.name() == QLatin1String("title") && !sheet.rects.empty()) {
      sheet.rects.back().title = xml.readElementText();
    } else if (xml.name() == QLatin1String("g")) {
      sheet.fontSize = int(number("font-size"));
    } else if (xml.name() == QLatin1String("text")) {
      const QStringView anchor = xml.attributes().value(QLatin1String("text-anchor"));
      const QPoint at(int(number("x")), int(number("y")));
      sheet.texts.push_back({at,
                             anchor == QLatin1String("middle") ? TextAnchor::Middle
                             : anchor == QLatin1String("end")  ? TextAnchor::End
                                                               : TextAnchor::Start,
                             xml.readElementText()});
    } else if (xml.name() == QLatin1String("line")) {
      sheet.lines.push_back(
          {QPointF(number("x1"), number("y1")), QPointF(number("x2"), number("y2")),
           QColor(xml.attributes().value(QLatin1String("stroke")).toString()).rgb() | 0xFF000000U});
    }
  }
  if (xml.hasError() || first) return std::nullopt;
  return sheet;
}

// The pixels within a pixel of a line, which it may paint however it rasterises.
std::vector<bool> nearLines(const Sheet& sheet) {
  const int width = sheet.size.width();
  std::vector<bool> near(std::size_t(width) * std::size_t(sheet.size.height()), false);
  for (const Sheet::Line& line : sheet.lines) {
    const QPointF d = line.to - line.from;
    const double length2 = QPointF::dotProduct(d, d);
    const QRect around = QRectF(line.from, line.to)
                             .normalized()
                             .toAlignedRect()
                             .adjusted(-2, -2, 2, 2)
                             .intersected(QRect(QPoint(0, 0), sheet.size));
    for (int y = around.top(); y <= around.bottom(); ++y) {
      for (int x = around.left(); x <= around.right(); ++x) {
        const QPointF p(x + 0.5, y + 0.5);
        const double t =
            length2 == 0 ? 0
                         : std::clamp(QPointF::dotProduct(p - line.from, d) / length2, 0.0, 1.0);
        const QPointF gap = p - (line.from + t * d);
        if (std::hypot(gap.x(), gap.y()) <= 1.0)
          near[std::size_t(y) * std::size_t(width) + std::size_t(x)] = true;
      }
    }
  }
  return near;
}

// Which rectangle is on top at each pixel (-1: none), the later over the earlier.
std::vector<int> topmost(const Sheet& sheet) {
  std::vector<int> top(std::size_t(sheet.size.width()) * std::size_t(sheet.size.height()), -1);
  for (std::size_t i = 0; i < sheet.rects.size(); ++i) {
    const QRect r = sheet.rects[i].rect.intersected(QRect(QPoint(0, 0), sheet.size));
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        top[std::size_t(y) * std::size_t(sheet.size.width()) + std::size_t(x)] = int(i);
  }
  return top;
}

// The rectangles that later ones cover whole: they show nowhere.
int hiddenMarks(const Sheet& sheet) {
  const std::vector<int> top = topmost(sheet);
  std::vector<bool> shows(sheet.rects.size(), false);
  for (const int i : top)
    if (i >= 0) shows[std::size_t(i)] = true;
  return int(std::count(shows.begin(), shows.end(), false));
}

QString describe(const Sheet::Rect& rect) {
  return QStringLiteral("%1,%2 %3x%4 '%5'")
      .arg(rect.rect.x())
      .arg(rect.rect.y())
      .arg(rect.rect.width())
      .arg(rect.rect.height())
      .arg(rect.title);
}

// Where each text is written: its anchor, baseline and size in a sans-serif font.
std::vector<QRect> textPlaces(const Sheet& sheet) {
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(sheet.fontSize);
  const QFontMetrics metrics(font);
  std::vector<QRect> places;
  for (const Sheet::Text& text : sheet.texts) {
    const int advance = metrics.horizontalAdvance(text.text);
    int left = text.at.x();
    if (text.anchor == TextAnchor::Middle) left -= advance / 2;
    if (text.anchor == TextAnchor::End) left -= advance;
    places.emplace_back(left, text.at.y() - metrics.ascent(), advance,
                        metrics.ascent() + metrics.descent());
  }
  return places;
}

// Empty when `image` (the picture control grabbed) shows `sheet`: every pixel of every
// rectangle that no line crosses has the colour of the rectangle on top there (and so the
// middle of every titled one), lines and texts are where they are drawn, and below the
// picture lies the background only.
QString mismatch(const QImage& image, const Sheet& sheet) {
  if (image.width() != sheet.size.width() || image.height() < sheet.size.height())
    return QStringLiteral("grabbed %1x%2, picture %3x%4")
        .arg(image.width())
        .arg(image.height())
        .arg(sheet.size.width())
        .arg(sheet.size.height());
  const std::vector<int> top = topmost(sheet);
  const std::vector<bool> near = nearLines(sheet);
  const auto nearLine = [&](int x, int y) {
    return near[std::size_t(y) * std::size_t(sheet.size.width()) + std::size_t(x)];
  };
  for (int y = 0; y < sheet.size.height(); ++y) {
    for (int x = 0; x < sheet.size.width(); ++x) {
      const int i = top[std::size_t(y) * std::size_t(sheet.size.width()) + std::size_t(x)];
      if (i < 0 || nearLine(x, y)) continue;
      const Sheet::Rect& rect = sheet.rects[std::size_t(i)];
      const QRgb painted = image.pixel(x, y) | 0xFF000000U;
      if (painted != rect.colour)
        return QStringLiteral("pixel %1,%2 is #%3, mark %4 is #%5")
            .arg(x)
            .arg(y)
            .arg(painted & 0xFFFFFF, 6, 16, QLatin1Char('0'))
            .arg(describe(rect))
            .arg(rect.colour & 0xFFFFFF, 6, 16, QLatin1Char('0'));
    }
  }

  // Lines across or along the axis: their colour halfway along.
  for (const Sheet::Line& line : sheet.lines) {
    if (line.from.x() != line.to.x() && line.from.y() != line.to.y()) continue;
    const QPoint pixel(int(std::floor((line.from.x() + line.to.x()) / 2)),
                       int(std::floor((line.from.y() + line.to.y()) / 2)));
    if ((image.pixel(pixel) | 0xFF000000U) != line.colour)
      return QStringLiteral("line pixel %1,%2 is not the line's colour")
          .arg(pixel.x())
          .arg(pixel.y());
  }

  // Texts: ink within each one's place, and none beside the marks and lines outside them all.
  const std::vector<QRect> places = textPlaces(sheet);
  const auto ink = [&](int x, int y) {
    return top[std::size_t(y) * std::size_t(sheet.size.width()) + std::size_t(x)] < 0 &&
           !nearLine(x, y) && (image.pixel(x, y) | 0xFF000000U) != sheet.background;
  };
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (places[i].left() < 0 || places[i].right() >= sheet.size.width())
      return QStringLiteral("'%1' runs past the picture's edge").arg(sheet.texts[i].text);
    const QRect within = places[i].intersected(QRect(QPoint(0, 0), sheet.size));
    bool inked = false;
    for (int y = within.top(); y <= within.bottom() && !inked; ++y)
      for (int x = within.left(); x <= within.right() && !inked; ++x) inked = ink(x, y);
    if (!inked) return QStringLiteral("no ink where '%1' is written").arg(sheet.texts[i].text);
  }
  for (int y = 0; y < sheet.size.height(); ++y) {
    for (int x = 0; x < sheet.size.width(); ++x) {
      if (!ink(x, y)) continue;
      const bool placed = std::any_of(places.begin(), places.end(), [x, y](const QRect& place) {
        return place.adjusted(-2, -2, 2, 2).contains(x, y);
      });
      if (!placed) return QStringLiteral("ink at %1,%2 where no text is written").arg(x).arg(y);
    }
  }
  for (int y = sheet.size.height(); y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) | 0xFF000000U) != sheet.background)
        return QStringLiteral("pixel %1,%2 below the picture is not the background").arg(x).arg(y);
  return {};
}

bool onlyBackground(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) | 0xFF000000U) != rgbOf(PictureInk::Background)) return false;
  return true;
}

// The tooltip the view shows when the pointer comes to rest at `point`; empty when it shows
// none. A tip of its own is up before, so that one the view leaves up would show.
const QString kNoTip = QStringLiteral("(no tip shown)");
QString tooltipAt(QWidget& view, const QPoint& point) {
  QToolTip::showText(view.mapToGlobal(point), kNoTip, &view);
  QHelpEvent help(QEvent::ToolTip, point, view.mapToGlobal(point));
  QApplication::sendEvent(&view, &help);
  const QString text = QToolTip::text();
  return text == kNoTip ? QString() : text;
}

// Empty when hovering the middle of every titled rectangle, its first and last columns and
// the two beside each shows the title of the rectangle on top there, and a swatch and a spot
// without marks show none.
QString tooltipMismatch(QWidget& view, const Sheet& sheet) {
  const std::vector<int> top = topmost(sheet);
  const auto expectedAt = [&](const QPoint& point) {
    const int i =
        top[std::size_t(point.y()) * std::size_t(sheet.size.width()) + std::size_t(point.x())];
    return i < 0 ? QString() : sheet.rects[std::size_t(i)].title;
  };
  std::vector<QPoint> points;
  bool swatchProbed = false;
  for (const Sheet::Rect& rect : sheet.rects) {
    const QPoint middle(rect.rect.x() + rect.rect.width() / 2,
                        rect.rect.y() + rect.rect.height() / 2);
    if (!rect.title.isEmpty()) {
      points.push_back(middle);
      for (const int dx : {-2, -1, 0}) points.emplace_back(rect.rect.x() + dx, middle.y());
      for (const int dx : {0, 1, 2}) points.emplace_back(rect.rect.right() + dx, middle.y());
      for (const int dy : {-1, 0}) points.emplace_back(middle.x(), rect.rect.y() + dy);
      for (const int dy : {0, 1}) points.emplace_back(middle.x(), rect.rect.bottom() + dy);
    } else if (!swatchProbed) {
      points.push_back(middle);
      swatchProbed = true;
    }
  }
  points.emplace_back(sheet.size.width() - 1, sheet.size.height() - 1);
  for (const QPoint& point : points) {
    if (!QRect(QPoint(0, 0), sheet.size).contains(point)) continue;
    const QString expected = expectedAt(point);
    const QString shown = tooltipAt(view, point);
    if (shown != expected)
      return QStringLiteral("at %1,%2 the tooltip is '%3', not '%4'")
          .arg(point.x())
          .arg(point.y())
          .arg(shown, expected);
  }
  return {};
}

void writeFile(const QString& path, const Bytes& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())),
           qint64(bytes.size()));
}

struct Choices {
  ImageFormat format = ImageFormat::Raw;
  bool loader = false;
};

// The run in the window, as a user makes it; the number of error boxes it showed.
int runInWindow(TForm1& form, const QString& input, const QString& output, Choices choices) {
  // Loader first: while it is checked the list takes no choice.
  if (form.CheckBox1->isChecked() != choices.loader)
    QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
  form.ComboBox1->setCurrentIndex(static_cast<int>(choices.format));
  form.Edit1->setText(input);
  form.Edit4->setText(output);
  BoxAnswerer box;
  if (!drelvik::testing::runAndWait(form)) return -1;
  return box.boxes;
}

// drelvik-cli's picture of the same run; none when it wrote none.
std::optional<QByteArray> cliPicture(const QTemporaryDir& dir, const QString& input,
                                     Choices choices) {
  const QString svg = dir.filePath(QStringLiteral("cli.svg"));
  QFile::remove(svg);
  std::vector<std::string> args;
  if (choices.loader) {
    args = {"--loader"};
  } else {
    args = {"--format", nameOf(choices.format)};
  }
  for (const QString& arg :
       {QStringLiteral("--picture"), svg, input, dir.filePath(QStringLiteral("cli.out"))})
    args.push_back(arg.toStdString());
  const drelvik::testing::ChildResult cli =
      drelvik::testing::runChild(DRELVIK_CLI_PATH, args, dir.path().toStdString());
  if (cli.exitCode != 0) return std::nullopt;
  QFile file(svg);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

// The report of the same run made here, for pictures at other widths.
RunReport engineReport(const QTemporaryDir& dir, const QString& input, Choices choices) {
  RunReport report;
  report.keepBlocks = false;
  report.keepPicture = true;
  RunOptions options;
  options.report = &report;
  options.format = choices.format;
  drelvik::testing::MemoryLog log;
  runProcess({input.toStdString(), dir.filePath(QStringLiteral("engine.out")).toStdString(),
              choices.loader ? ProcessMode::Loader : ProcessMode::Flash},
             log, options);
  return report;
}

// Makes the picture control `width` pixels wide by resizing the window.
void widenPictureTo(TForm1& form, int width) {
  form.resize(form.width() + width - form.Image1->width(), form.height());
  QCOMPARE(form.Image1->width(), width);
}

QString choicesText(const Choices& choices) {
  return choices.loader ? QStringLiteral("loader") : QString::fromLatin1(nameOf(choices.format));
}

}  // namespace

class PictureViewTest : public QObject {
  Q_OBJECT

 private slots:
  void nothingBeforeAnyRun();
  void pictureFilesAsDrelvikCliDrawsThem_data();
  void pictureFilesAsDrelvikCliDrawsThem();
  void generatedFilesAsDrelvikCliDrawsThem();
  void errorRunLeavesNothing();
};

void PictureViewTest::nothingBeforeAnyRun() {
  NoDialogs dialogs;
  TForm1 form(dialogs, 13.0);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QCOMPARE(form.findChild<PictureView*>(QStringLiteral("Image1")), form.Image1);
  QCOMPARE(form.Image1->geometry(), QRect(8, 192, 641, 137));
  QVERIFY(form.Image1->picture() == nullptr);
  QVERIFY(onlyBackground(form.Image1->grab().toImage()));
  QCOMPARE(tooltipAt(*form.Image1, QPoint(320, 20)), QString());
}

void PictureViewTest::pictureFilesAsDrelvikCliDrawsThem_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("format");
  QTest::addColumn<bool>("loader");
  QTest::newRow("damaged, raw") << "damaged.mbn" << int(ImageFormat::Raw) << false;
  QTest::newRow("damaged, ihex") << "damaged.mbn" << int(ImageFormat::IntelHex) << false;
  QTest::newRow("sparse, elf") << "sparse.mbn" << int(ImageFormat::Elf) << false;
  QTest::newRow("wrapping, raw") << "wrapping.mbn" << int(ImageFormat::Raw) << false;
  QTest::newRow("wrapping, srec") << "wrapping.mbn" << int(ImageFormat::SRecord) << false;
  QTest::newRow("damaged as a loader") << "damaged.mbn" << int(ImageFormat::Raw) << true;
  // More blocks never placed than their slot has room for marks of their own: neighbours
  // share one, each wide enough to point at.
  QTest::newRow("60 blocks out of range") << "out-of-range.mbn" << int(ImageFormat::Raw) << false;
  // An image without a byte: its damaged blocks all the same.
  QTest::newRow("empty image") << "empty.mbn" << int(ImageFormat::Raw) << false;
}

void PictureViewTest::pictureFilesAsDrelvikCliDrawsThem() {
  QFETCH(QString, name);
  QFETCH(int, format);
  QFETCH(bool, loader);
  const Choices choices{static_cast<ImageFormat>(format), loader};
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = dir.filePath(name);
  std::vector<drelvik::testing::PictureFile> files = drelvik::testing::pictureFiles();
  std::vector<drelvik::testing::Block> outOfRange{drelvik::testing::block(0x20000000, 0x100)};
  for (std::uint8_t n = 0; n < 60; ++n)
    outOfRange.push_back(drelvik::testing::block(0x1000 + n * 0x10, 0x10, n));
  files.push_back({"out-of-range.mbn", drelvik::testing::flashFile(outOfRange)});
  files.push_back({"empty.mbn", drelvik::testing::flashFile(
                                    {drelvik::testing::Block(0x1000, {}, -1)}, 0x21, 2)});
  for (const auto& file : files)
    if (QString::fromStdString(file.name) == name) writeFile(input, file.bytes);

  const std::optional<QByteArray> svg = cliPicture(dir, input, choices);
  QVERIFY(svg);
  const std::optional<Sheet> cli = sheetOfSvg(*svg);
  QVERIFY(cli);
  QCOMPARE(cli->size.width(), kPictureWidth);
  QVERIFY(cli->rects.size() >= 3);
  // Every mark shows, blocks never placed too, however many.
  QCOMPARE(hiddenMarks(*cli), 0);

  NoDialogs dialogs;
  TForm1 form(dialogs, 13.0);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QCOMPARE(runInWindow(form, input, dir.filePath(QStringLiteral("window.out")), choices), 0);
  widenPictureTo(form, kPictureWidth);
  QString wrong = mismatch(form.Image1->grab().toImage(), *cli);
  QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  wrong = tooltipMismatch(*form.Image1, *cli);
  QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  // A tip goes when the pointer rests where there is no mark.
  const Sheet::Rect& titled = cli->rects.front();
  QCOMPARE(tooltipAt(*form.Image1, titled.rect.center()), titled.title);
  QHelpEvent nowhere(
      QEvent::ToolTip, QPoint(kPictureWidth - 1, form.Image1->height() - 1),
      form.Image1->mapToGlobal(QPoint(kPictureWidth - 1, form.Image1->height() - 1)));
  QApplication::sendEvent(form.Image1, &nowhere);
  QTRY_VERIFY(!QToolTip::isVisible());

  // Other widths: drawn again from the run's report, as drawPicture draws it there; the
  // widest the picture goes, and beyond it the rest of the control stays background.
  const RunReport report = engineReport(dir, input, choices);
  const ProcessMode mode = loader ? ProcessMode::Loader : ProcessMode::Flash;
  // Every text whole inside the picture at every width the window can give it.
  for (int width = kMinPictureWidth; width <= 1400; ++width) {
    const Sheet sheet = sheetOfPicture(drawPicture(report, mode, choices.format, width));
    const std::vector<QRect> places = textPlaces(sheet);
    for (std::size_t i = 0; i < places.size(); ++i)
      QVERIFY2(places[i].left() >= 0 && places[i].right() < width,
               qPrintable(QStringLiteral("%1 at %2").arg(sheet.texts[i].text).arg(width)));
  }
  for (const int width : {700, 1501, kMaxPictureWidth}) {
    widenPictureTo(form, width);
    const Sheet expected = sheetOfPicture(drawPicture(report, mode, choices.format, width));
    QCOMPARE(expected.size.width(), width);
    wrong = mismatch(form.Image1->grab().toImage(), expected);
    QVERIFY2(wrong.isEmpty(), qPrintable(QString::number(width) + ": " + wrong));
    wrong = tooltipMismatch(*form.Image1, expected);
    QVERIFY2(wrong.isEmpty(), qPrintable(QString::number(width) + ": " + wrong));
  }
  form.resize(form.width() + 200, form.height());
  const QImage wider = form.Image1->grab().toImage();
  QCOMPARE(wider.width(), kMaxPictureWidth + 200);
  for (int x = kMaxPictureWidth; x < wider.width(); ++x)
    QCOMPARE(wider.pixel(x, 20) | 0xFF000000U, rgbOf(PictureInk::Background));
  widenPictureTo(form, kPictureWidth);
  wrong = mismatch(form.Image1->grab().toImage(), *cli);
  QVERIFY2(wrong.isEmpty(), qPrintable("back at 960: " + wrong));
}

// Seeded damaged files, flash and loader, in every format: the window's picture is always the
// one drelvik-cli draws, and where drelvik-cli draws none (the run wrote nothing: a header or a
// prologue size that is not valid) the window shows none either: one rule, the run's.
void PictureViewTest::generatedFilesAsDrelvikCliDrawsThem() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  NoDialogs dialogs;
  TForm1 form(dialogs, 13.0);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  int drawn = 0;
  int damagedMarks = 0;
  int withoutOutputs = 0;
  std::size_t round = 0;
  for (const std::uint32_t seed : {7U, 1234U, 90001U}) {
    for (const drelvik::testing::GeneratedFile& file : drelvik::testing::generatedFiles(seed, 14)) {
      const Choices choices{kImageFormatNames[round++ % std::size(kImageFormatNames)].format,
                            file.loader};
      const QString trace = QStringLiteral("seed %1, %2, %3")
                                .arg(seed)
                                .arg(QString::fromStdString(file.name), choicesText(choices));
      const QString input = dir.filePath(QStringLiteral("in.mbn"));
      writeFile(input, file.bytes);
      const std::optional<QByteArray> svg = cliPicture(dir, input, choices);
      QCOMPARE(runInWindow(form, input, dir.filePath(QStringLiteral("window.out")), choices), 0);
      widenPictureTo(form, kPictureWidth);
      if (!svg) {
        ++withoutOutputs;
        QVERIFY2(form.Image1->picture() == nullptr, qPrintable(trace));
        QVERIFY2(onlyBackground(form.Image1->grab().toImage()), qPrintable(trace));
        continue;
      }
      const std::optional<Sheet> cli = sheetOfSvg(*svg);
      QVERIFY2(cli, qPrintable(trace));
      QString wrong = mismatch(form.Image1->grab().toImage(), *cli);
      QVERIFY2(wrong.isEmpty(), qPrintable(trace + ": " + wrong));
      wrong = tooltipMismatch(*form.Image1, *cli);
      QVERIFY2(wrong.isEmpty(), qPrintable(trace + ": " + wrong));
      ++drawn;
      for (const Sheet::Rect& rect : cli->rects)
        if (rect.title.startsWith(QLatin1String("block"))) ++damagedMarks;
    }
  }
  // Enough of them had drelvik-cli's picture, with damaged blocks among the marks.
  QVERIFY2(drawn >= 24, qPrintable(QString::number(drawn)));
  QVERIFY2(withoutOutputs > 0, qPrintable(QString::number(withoutOutputs)));
  QVERIFY2(damagedMarks >= 10, qPrintable(QString::number(damagedMarks)));
  qInfo("%d runs, %d of them without outputs", drawn, withoutOutputs);
}

// A run that ends in an error box (a missing input; a machine the run refuses) clears the
// picture of the run before, and so does a run whose header is invalid, which writes nothing:
// a picture only after a run that wrote its outputs.
void PictureViewTest::errorRunLeavesNothing() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = dir.filePath(QStringLiteral("damaged.mbn"));
  writeFile(input, drelvik::testing::damagedPictureFile());
  const QString invalid = dir.filePath(QStringLiteral("invalid.mbn"));
  writeFile(invalid, Bytes(1000, 0x42));
  const QString output = dir.filePath(QStringLiteral("out"));
  NoDialogs dialogs;
  TForm1 form(dialogs, 13.0);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  const auto shown = [&form] {
    const Picture* picture = form.Image1->picture();
    return picture != nullptr && !picture->marks.empty();
  };
  QCOMPARE(runInWindow(form, input, output, {}), 0);
  QVERIFY(shown());
  QCOMPARE(runInWindow(form, dir.filePath(QStringLiteral("missing.mbn")), output, {}), 1);
  QVERIFY(form.Image1->picture() == nullptr);
  QVERIFY(onlyBackground(form.Image1->grab().toImage()));

  QCOMPARE(runInWindow(form, input, output, {ImageFormat::Elf, false}), 0);
  QVERIFY(shown());
  form.Edit2->setText(QStringLiteral("vax11"));
  QCOMPARE(runInWindow(form, input, output, {ImageFormat::Elf, false}), 1);
  QVERIFY(form.Image1->picture() == nullptr);
  QVERIFY(onlyBackground(form.Image1->grab().toImage()));
  form.Edit2->clear();

  QCOMPARE(runInWindow(form, input, output, {}), 0);
  QVERIFY(shown());
  QCOMPARE(runInWindow(form, invalid, output, {}), 0);
  QVERIFY(form.Image1->picture() == nullptr);
  QVERIFY(onlyBackground(form.Image1->grab().toImage()));
}

QTEST_MAIN(PictureViewTest)
#include "picture_view_test.moc"
