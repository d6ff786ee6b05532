// plxfax rtf: converts between RTF, plain text (UTF-8) and HTML through the program's own RTF
// reader and writer, so that scripts can make memos and anyone can see what the program makes
// of a file. The output format follows the output's extension (or --to); the input's format is
// told by its content (an RTF header, HTML markup) and its extension.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "commands.h"
#include "richtext/rtf_reader.h"
#include "richtext/rtf_writer.h"

namespace plxfax {
namespace {

enum class Format { Rtf, Text, Html };

std::optional<Format> formatNamed(QString name) {
    name = name.toLower();
    if (name == u"rtf") return Format::Rtf;
    if (name == u"txt" || name == u"text") return Format::Text;
    if (name == u"html" || name == u"htm") return Format::Html;
    return std::nullopt;
}

// The text the document shows, in UTF-8 with a final line end; pictures are left out.
QByteArray plainText(const QTextDocument& doc) {
    QString text = doc.toPlainText();
    text.remove(QChar::ObjectReplacementCharacter);
    if (!text.isEmpty()) text += u'\n';
    return text.toUtf8();
}

// HTML with the pictures inside it (data URLs), since their resources live only in memory.
QByteArray html(QTextDocument& doc) {
    QTextCursor cursor(&doc);
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat()) continue;
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            const QByteArray bytes =
                doc.resource(QTextDocument::ImageResource, QUrl(image.name())).toByteArray();
            if (bytes.isEmpty()) continue;
            const char* type = bytes.startsWith("\xFF\xD8") ? "image/jpeg" : "image/png";
            image.setName(QStringLiteral("data:%1;base64,").arg(QLatin1String(type)) +
                          QString::fromLatin1(bytes.toBase64()));
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(image);
        }
    }
    return doc.toHtml().toUtf8();
}

}  // namespace

void ensureGuiApplication(std::unique_ptr<QGuiApplication>& app) {
    if (QGuiApplication::instance()) return;
    // No window is ever shown: a script on a machine without a display works the same.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "plxfax";
    static char* argv[] = {name, nullptr};
    // Qt's own notes (a missing runtime folder and the like) are not the command's output.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "plxfax: %s\n", message.toLocal8Bit().constData());
    });
    app = std::make_unique<QGuiApplication>(argc, argv);
}

int rtfCommand(const Args& args) {
    QString input, output;
    std::optional<Format> from, to;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> QString {
            if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
            return QString::fromStdString(args[++i]);
        };
        if (a == "-o") output = value();
        else if (a == "--from" || a == "--to") {
            const QString v = value();
            const auto f = formatNamed(v);
            if (!f) throw UsageError{"unknown format '" + v.toStdString() + "' (rtf, text, html)"};
            (a == "--from" ? from : to) = f;
        } else if (!a.empty() && a[0] == '-' && a != "-") throw UsageError{"unknown option " + a};
        else if (input.isEmpty()) input = QString::fromStdString(a);
        else throw UsageError{"more than one input file"};
    }
    if (input.isEmpty()) throw UsageError{"no input file"};
    if (output.isEmpty()) throw UsageError{"no output file (-o OUT)"};
    if (!to) to = formatNamed(QFileInfo(output).suffix());
    if (!to) throw UsageError{"cannot tell the output format from '" + output.toStdString() + "' (use --to)"};

    QByteArray bytes;
    if (input == u"-") {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) throw std::runtime_error("cannot read standard input");
        bytes = in.readAll();
    } else {
        QFile in(input);
        if (!in.open(QIODevice::ReadOnly))
            throw std::runtime_error(input.toStdString() + ": " + in.errorString().toStdString());
        bytes = in.readAll();
    }
    if (!from) {
        const QString suffix = QFileInfo(input).suffix().toLower();
        if (pellora::richtext::looksLikeRtf(bytes)) from = Format::Rtf;
        else if (suffix == u"html" || suffix == u"htm" ||
                 Qt::mightBeRichText(QString::fromUtf8(bytes.left(1024))))
            from = Format::Html;
        else from = Format::Text;
    }

    std::unique_ptr<QGuiApplication> app;
    ensureGuiApplication(app);
    QTextDocument doc;
    // Text and HTML without fonts of their own get the program's default font.
    doc.setDefaultFont(QFont(QStringLiteral("Arial"), 10));
    switch (*from) {
        case Format::Rtf: {
            const auto result = pellora::richtext::readRtf(bytes, doc);
            if (!result.ok()) {
                std::fprintf(stderr, "plxfax rtf: %s: %s: %s (converted what could be read)\n",
                             input.toLocal8Bit().constData(),
                             pellora::richtext::rtfStatusName(result.status).toLocal8Bit().constData(),
                             result.message.toLocal8Bit().constData());
            }
            break;
        }
        case Format::Html:
            if (input != u"-") doc.setBaseUrl(QUrl::fromLocalFile(QFileInfo(input).absolutePath() + u'/'));
            doc.setHtml(QString::fromUtf8(bytes));
            break;
        case Format::Text: {
            QString text = QString::fromUtf8(bytes);
            if (text.endsWith(u'\n')) text.chop(1);
            if (text.endsWith(u'\r')) text.chop(1);
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            doc.setPlainText(text);
            break;
        }
    }

    QByteArray out;
    switch (*to) {
        case Format::Rtf: out = pellora::richtext::writeRtf(doc); break;
        case Format::Text: out = plainText(doc); break;
        case Format::Html: out = html(doc); break;
    }
    if (output == u"-") {
        std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stdout);
        return 0;
    }
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size() ||
        !file.flush()) {
        const std::string why = file.errorString().toStdString();
        file.close();
        file.remove();
        throw std::runtime_error(output.toStdString() + ": " + why);
    }
    return 0;
}

}  // namespace plxfax
