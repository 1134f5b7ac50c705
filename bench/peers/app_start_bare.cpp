// The peer of bench_app_start: a bare Qt 6 window over the program's
// database, built with Qt and SQLite alone (none of the project's
// libraries), started by bench_app_start as a process of its own. It reads
// the same database's settings and devices with SQLite into memory, shows a
// QMainWindow with the same tool bar (five commands), an empty list with the
// same columns and a status line, and prints its result line when the first
// frame is painted.
#include "../app_start_common.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <sqlite3.h>

#include <vector>

using namespace appstart;

namespace {

// What a plain Qt program over the same database shows first.
int RunBare(int argc, char** argv)
{
  TResult r;
  TWatchingApp<QApplication> app(argc, argv);
  r.App = MsSinceStart();
  struct TDevice {
    std::string Mac, Info, LastSeen;
    bool Known;
  };
  std::vector<TDevice> devices;
  std::vector<std::pair<std::string, std::string>> config;
  {
    const std::string path = std::string(std::getenv("XDG_DATA_HOME")) + "/Corvanel/Mirevane/Mirevane.DB";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      return 1;
    }
    auto text = [](sqlite3_stmt* s, int i) {
      const auto* t = sqlite3_column_text(s, i);
      return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT NAME, VALUE FROM CONFIG", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
      config.emplace_back(text(s, 0), text(s, 1));
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "SELECT HWADDR, KNOWN, INFO, LAST_SEEN FROM DEVICE", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
      devices.push_back({text(s, 0), text(s, 2), text(s, 3), sqlite3_column_int(s, 1) != 0});
    sqlite3_finalize(s);
    sqlite3_close(db);
  }
  r.Units = MsSinceStart();
  QMainWindow window;
  window.setWindowTitle("Mirevane");
  QToolBar* bar = window.addToolBar("Main");
  bar->setIconSize(QSize(48, 48));
  bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  for (const char* name : {"Scan Now", "Settings", "Properties", "User Manual", "Device Catalog"})
    bar->addAction(name);
  auto* central = new QWidget(&window);
  auto* layout = new QVBoxLayout(central);
  auto* model = new QStandardItemModel(0, 6, &window);
  model->setHorizontalHeaderLabels({"IP Address", "Name", "MAC Address", "Vendor", "Comment", "Last Seen"});
  auto* list = new QTreeView(central);
  list->setModel(model);
  list->setRootIsDecorated(false);
  layout->addWidget(list, 1);
  layout->addWidget(new QLabel("Ready", central));
  window.setCentralWidget(central);
  window.resize(800, 560);
  window.show();
  r.Window = MsSinceStart();
  AwaitFirstFrame(app, r);
  r.Ready = MsSinceStart();
  r.RssReadyKiB = r.RssKiB;
  if (devices.size() != CatalogSize)
    std::fprintf(stderr, "read %zu devices\n", devices.size());
  Report(r);
  return 0;
}

} // namespace

int main(int, char** argv)
{
  g_start = TClock::now();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int one = 1;
  char* args[] = {argv[0], nullptr};
  return RunBare(one, args);
}
