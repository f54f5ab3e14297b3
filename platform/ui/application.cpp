#include "platform/ui/application.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdlib>

namespace platform::ui {

bool hasApplication() { return QCoreApplication::instance() != nullptr; }

void setApplicationName(const char* name) {
  if (QCoreApplication::instance() && name) QCoreApplication::setApplicationName(QString::fromUtf8(name));
}

bool displayAvailable() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

namespace {

// The file dialogs' type column ("Folder", "Drive") asks for its words under
// the file icon provider, which the toolkit's catalogues do not translate;
// the same words stand translated under the file dialog, and come from there.
class FileTypeWords : public QTranslator {
 public:
  FileTypeWords(const QTranslator* catalogue, QObject* parent) : QTranslator(parent), catalogue_(catalogue) {}

  QString translate(const char* context, const char* source, const char*, int n) const override {
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
    return catalogue_->translate("QFileDialog", source, nullptr, n);
  }
  bool isEmpty() const override { return false; }

 private:
  const QTranslator* catalogue_;
};

}  // namespace

bool loadToolkitTranslations(const std::string& language) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  // "qt_<language>" gathers the toolkit's modules; it is owned by the
  // application from here on.
  auto* translator = new QTranslator(app);
  if (!translator->load(QStringLiteral("qt_") + QString::fromStdString(language),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  if (!app->installTranslator(translator)) return false;
  app->installTranslator(new FileTypeWords(translator, app));
  return true;
}

void setDateLocale(const std::string& name) {
  // LC_ALL would override LC_TIME: its value goes to each other category
  // that it stood for, then LC_TIME names the dates' locale alone.
  if (const char* all = std::getenv("LC_ALL"); all && *all) {
    const std::string value = all;
    for (const char* category : {"LC_CTYPE", "LC_NUMERIC", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER",
                                 "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"})
      ::setenv(category, value.c_str(), 1);
    ::unsetenv("LC_ALL");
  }
  ::setenv("LC_TIME", name.c_str(), 1);
}

}  // namespace platform::ui
