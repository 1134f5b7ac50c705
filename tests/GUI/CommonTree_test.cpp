// The common list behaviour: set-up, the natural order with empty cells
// first, the copied text, and exports read back by Python's csv and json,
// ElementTree, xmllint and html5lib with hostile cell texts.
#include "GUI/GUI.CommonTree.h"
#include "GUI/GUI.MessageBox.h"
#include "GuiApp.h"
#include "support/TestSupport.h"

#include "Braxel/Braxel.Header.h"

#include <QClipboard>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

using namespace mrvtest;

namespace {

using TList = CommonTree::TBraxelStringTree;

// Builds a list over a table of texts: each node holds a QObject whose "row" property is its index
// in Cells, so a node keeps its texts wherever a sort moves it. The text callback captures this,
// so a fixture must stay where it was constructed. Tree is declared last and so is destroyed
// first, while the Cells and Rows it refers to still exist.
struct TFixture {
  std::vector<std::vector<std::string>> Cells;
  std::vector<std::unique_ptr<QObject>> Rows; // each node's object names its row
  std::unique_ptr<TList> Tree;
  explicit TFixture(std::vector<std::vector<std::string>> cells, std::vector<std::string> captions)
      : Cells(std::move(cells)), Tree(std::make_unique<TList>())
  {
    for (const std::string& c : captions)
      Tree->Header().Columns().Add().Text = c;
    Tree->SetupTree({ctoSortHeader, ctoCopy, ctoSaveToFile, ctoMultiSelect, ctoShowHeader});
    Tree->OnGetText = [this](TBaseBraxelTree*, PBraxelNode n, TColumnIndex c, TBxTextType, std::string& text) {
      const QObject* o = Tree->GetNodeObject(n);
      // A node has no object between SetRootNodeCount and the loop below, so a text asked for then
      // is empty. A negative column reads as column 0, since max(-1, 0) is 0.
      text = o ? Cells.at(o->property("row").toUInt()).at(static_cast<size_t>(std::max(c, 0))) : "";
    };
    Tree->SetRootNodeCount(static_cast<uint32_t>(Cells.size()));
    size_t i = 0;
    for (PBraxelNode n = Tree->GetFirst(); n; n = Tree->GetNext(n)) {
      Rows.push_back(std::make_unique<QObject>());
      Rows.back()->setProperty("row", static_cast<unsigned>(i++));
      // The tree gets a bare pointer and Rows keeps the ownership. Growing Rows moves the
      // unique_ptrs, not the objects, so the pointers already handed out stay valid.
      Tree->SetNodeObject(n, Rows.back().get());
    }
  }
  // Reads one column through the tree's own text request, in the present order of the nodes, so
  // the result shows both the texts and the sorting.
  std::vector<std::string> Column(TColumnIndex c)
  {
    std::vector<std::string> out;
    for (PBraxelNode n : Tree->VisibleNodes()) {
      std::string t;
      Tree->DoGetText(n, c, ttNormal, t);
      out.push_back(t);
    }
    return out;
  }
};

} // namespace

TEST(CommonTree, CompareAndHelpers)
{
  EXPECT_EQ(CompareCellText("", ""), 0);
  EXPECT_LT(CompareCellText("", "a"), 0);
  EXPECT_GT(CompareCellText("a", ""), 0);
  // Compared as numbers: as plain text "10" would come first, because '1' is below '2'.
  EXPECT_LT(CompareCellText("2", "10"), 0);
  EXPECT_LT(CompareCellText("host9", "host10"), 0);
  // The extension is matched whatever its case, and a name whose extension is not in the set
  // becomes plain text: "a.html" is text although "a.HTM" is HTML.
  struct {
    const char* Name;
    TExportKind Kind;
  } kinds[] = {{"a.txt", ekText}, {"a.CSV", ekCsv},   {"a.HTM", ekHtml}, {"a.html", ekText},
               {"a.xml", ekXml},  {"a.Json", ekJson}, {"noext", ekText}};
  for (const auto& k : kinds)
    EXPECT_EQ(ExportKindOf(k.Name), k.Kind) << k.Name;
  // Only an optional sign followed by decimal digits counts. Prefixes for other bases, a leading
  // blank and a lone sign are refused, and so is a value beyond the int64_t maximum of
  // 9223372036854775807.
  struct {
    const char* Text;
    bool Number;
    int64_t Value;
  } numbers[] = {{"007", true, 7},
                 {"-5", true, -5},
                 {"12a", false, 0},
                 {"$1F", false, 0},
                 {"0x1F", false, 0},
                 {"&17", false, 0},
                 {"%101", false, 0},
                 {" 7", false, 0},
                 {"", false, 0},
                 {"-", false, 0},
                 {"99999999999999999999", false, 0},
                 {"+3", true, 3}};
  for (const auto& n : numbers) {
    int64_t v = 0;
    EXPECT_EQ(IsDecimalInteger(n.Text, v), n.Number) << n.Text;
    // The value is checked only for accepted texts; what v holds after a refusal is not part of
    // the contract.
    if (n.Number) {
      EXPECT_EQ(v, n.Value) << n.Text;
    }
  }
  EXPECT_EQ(JoinCopyText({"\ta\tb", "c"}), "\ta\tb\nc") << "lines end in LF, as text on this system does";
  EXPECT_EQ(JoinCopyText({}), "");
}

TEST(GuiCommonTree, SetupSortingAndCopies)
{
  GuiApp();
  // The first column tells numeric order from text order, and the empty cells at the start and end
  // of rows would be lost by a copy that trims.
  TFixture f({{"10", "b", ""}, {"", "a", "x"}, {"2", "", ""}}, {"Ping", "Name", "Hidden"});
  TList& t = *f.Tree;
  EXPECT_TRUE(t.Header().Options().Contains(hoVisible));
  EXPECT_TRUE(t.Header().Options().Contains(hoHeaderClickAutoSort));
  EXPECT_TRUE(t.Header().Options().Contains(hoAutoResize));
  EXPECT_TRUE(t.TreeOptions().SelectionOptions().Contains(toMultiSelect));
  EXPECT_FALSE(t.TreeOptions().SelectionOptions().Contains(toRightClickSelect));
  EXPECT_FALSE(t.TreeOptions().PaintOptions().Contains(toShowRoot));
  // Each node's data is just one object pointer, the one that SetNodeObject stores.
  EXPECT_EQ(t.NodeDataSize(), static_cast<int32_t>(sizeof(QObject*)));
  EXPECT_EQ(t.GetNodeObject(t.GetFirst()), f.Rows[0].get());

  t.SortTree(0, sdAscending);
  EXPECT_EQ(f.Column(0), (std::vector<std::string>{"", "2", "10"}));

  // Copy All keeps every empty cell, first and last, in its column.
  t.Header().Columns()[2].Options.Exclude(coVisible);
  t.DoCopyAllExecute();
  // The rows come in sorted order and the hidden third column is still copied, which is why the
  // row of "2" ends in two tabs: one for each of its empty cells.
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "\ta\tx\n2\t\t\n10\tb\t");
  t.SetSelected(t.GetFirst(), true);
  t.SetSelected(t.GetNext(t.GetNext(t.GetFirst())), true);
  // The first and third sorted rows are selected, so column 1 gives "a" and "b" and skips the row
  // between them.
  t.DoCopyExecute(1);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "a\nb");

  QMenu* menu = t.ListMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_EQ(menu->actions()[0]->text(), "Copy...");
  QMenu* sub = menu->actions()[0]->menu();
  ASSERT_NE(sub, nullptr);
  QStringList items;
  for (QAction* a : sub->actions())
    items << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(items, (QStringList{"Copy", "-", "Ping", "Name", "Hidden"})); // hidden columns too
  // Copy needs a selection, while Copy All needs only rows. UpdateActions is called after each
  // change, before the enabled states are read.
  t.ClearSelection();
  t.UpdateActions();
  EXPECT_FALSE(sub->actions()[0]->isEnabled());
  EXPECT_TRUE(t.CopyAllAction()->isEnabled());
  t.SetRootNodeCount(0);
  t.UpdateActions();
  EXPECT_FALSE(t.CopyAllAction()->isEnabled());
  EXPECT_FALSE(t.SaveAction()->isEnabled());

  // A form menu with an item gets a separator before the list commands.
  TList other;
  QMenu form;
  form.addAction("Properties");
  other.SetPopupMenu(&form);
  other.SetupTree({ctoCopy});
  EXPECT_TRUE(t.TreeOptions().AutoOptions().Contains(toAutoSort));
  EXPECT_FALSE(other.TreeOptions().AutoOptions().Contains(toAutoSort))
      << "a list without a sort header keeps its order";
  // The form's menu is set before SetupTree, so the commands go into it: "Properties", the
  // separator and two commands of the list make four.
  EXPECT_EQ(form.actions().size(), 4);
  EXPECT_TRUE(form.actions()[1]->isSeparator());
  EXPECT_EQ(other.ListMenu(), &form);
}

// A list of the program takes the reading order of the window it sits in
// (or of the application, as -reverse sets it) with no code of its own:
// its cells read from the right edge and a click there finds the text.
TEST(GuiCommonTree, ListsReadInTheirWindowsOrder)
{
  GuiApp();
  QWidget window;
  window.setLayoutDirection(Qt::RightToLeft);
  window.resize(400, 200);
  TFixture f({{"10", "b"}, {"2", "a"}}, {"Ping", "Name"});
  TList& t = *f.Tree;
  t.setParent(&window);
  t.resize(400, 200);
  window.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(t.BiDiMode(), bdRightToLeft);
  int32_t left = 0, right = 0;
  t.Header().Columns().GetColumnBounds(1, left, right);
  const TBxRect text = t.GetDisplayRect(t.GetFirst(), 1, true);
  // The name is one letter, so text set from the left would begin in the left half of the cell;
  // beginning past the middle shows that it is set from the right.
  EXPECT_GT(text.Left, (left + right) / 2) << "the name ends at its cell's right edge";
  THitInfo hi;
  t.GetHitInfoAt(text.Left + 1, text.Top + 2, true, hi);
  EXPECT_TRUE(hi.HitPositions.Contains(hiOnItemLabel));
  EXPECT_EQ(hi.HitColumn, 1);
  // The change of the parent's direction is seen by the list at once, with no events processed in
  // between.
  window.setLayoutDirection(Qt::LeftToRight);
  EXPECT_EQ(t.BiDiMode(), bdLeftToRight);
  QApplication::setLayoutDirection(Qt::RightToLeft);
  TList started;
  // This list has no parent, so the direction comes from the application.
  EXPECT_EQ(started.BiDiMode(), bdRightToLeft);
  started.Header().Columns().Add().Text = "Name";
  EXPECT_TRUE(started.Header().Columns()[0].RightToLeft) << "a column added later reads as its list";
  // The direction belongs to the whole application, so it is put back for the code that runs after
  // this test.
  QApplication::setLayoutDirection(Qt::LeftToRight);
  QCoreApplication::processEvents();
  EXPECT_EQ(started.BiDiMode(), bdLeftToRight);
  // The fixture owns the list through its unique_ptr, so the list leaves the window before both go
  // out of scope and has a single owner again.
  t.setParent(nullptr);
}

TEST(GuiCommonTree, ExportsReadBackWithHostileCells)
{
  GuiApp();
  const std::string python = Python();
  MRV_REQUIRE(!python.empty(), "python3");
  const std::vector<std::vector<std::string>> cells = {
      {"=HYPERLINK(\"x\")", "007", "12"},      {"+A1", "$1F", "007"},        {"a,b;c\"d", "000123456789", "-5"},
      {"line1\r\nline2", "<b>&amp;</b>", "x"}, {"@SUM(A1)", "\tTAB", "12a"},
  };
  TFixture f(cells, {"Name", "MAC", "Ping"});
  // Column 2 holds numbers where its text is a decimal integer: "12", "007" and "-5" are, while
  // "x" and "12a" stay texts.
  f.Tree->NumericColumns = {2};
  const std::string dir = TempDir();
  for (const char* ext : {"csv", "json", "xml", "htm", "txt"}) {
    const std::string file = dir + "/list." + ext;
    ASSERT_TRUE(f.Tree->ExportToFileName(file)) << ext;
    std::string out;
    // The script must end with 0 for each format. The searches below run over what it prints, so
    // the expected strings carry the escapes of that output, such as \\r\\n for a line break
    // inside a cell.
    ASSERT_EQ(mrvtest::Run({python, SourceDir() + "/tests/GUI/oracles/read_export.py", file}, &out), 0) << ext;
    // Text columns keep their form; the ping column is a number.
    EXPECT_NE(out.find("007"), std::string::npos) << ext << out;
    EXPECT_NE(out.find("000123456789"), std::string::npos) << ext << out;
    EXPECT_NE(out.find("$1F"), std::string::npos) << ext << out;
    EXPECT_NE(out.find("12a"), std::string::npos) << ext << out;
    if (std::string(ext) == "csv") {
      // Formula starts reach the spreadsheet neutralised.
      EXPECT_NE(out.find("\"'=HYPERLINK(\\\"x\\\")\""), std::string::npos) << out;
      EXPECT_NE(out.find("\"'+A1\""), std::string::npos) << out;
      EXPECT_NE(out.find("\"'\\tTAB\""), std::string::npos) << out;
      EXPECT_NE(out.find("\"'@SUM(A1)\""), std::string::npos) << out;
      // Separators and quotes inside a cell are not a formula start, so this text comes back
      // without the added apostrophe.
      EXPECT_NE(out.find("\"a,b;c\\\"d\""), std::string::npos) << out;
      EXPECT_NE(out.find("\"line1\\r\\nline2\""), std::string::npos) << out;
      // The closing bracket ties the match to the last cell of a row, so the "007" in the MAC
      // column, which stays text, cannot satisfy it.
      EXPECT_NE(out.find(", \"7\"]"), std::string::npos) << out; // 007 in the ping column
    }
    if (std::string(ext) == "htm" || std::string(ext) == "xml" || std::string(ext) == "json") {
      // The markup must come back exactly as it was. Unescaped, "<b>" would be read as an element;
      // escaped twice, the reader would see entities in place of the text.
      EXPECT_NE(out.find("<b>&amp;</b>"), std::string::npos) << ext << out;
    }
  }
  // The CSV file gets the cells' normal texts, like every other format.
  f.Tree->OnGetText = [](TBaseBraxelTree*, PBraxelNode, TColumnIndex, TBxTextType type, std::string& text) {
    // The answer depends on the kind of text asked for, so a single request of another kind would
    // leave "static" in the file.
    text = type == ttNormal ? "normal" : "static";
  };
  ASSERT_TRUE(f.Tree->ExportToFileName(dir + "/kind.csv"));
  EXPECT_NE(ReadFile(dir + "/kind.csv").find("normal"), std::string::npos);
  EXPECT_EQ(ReadFile(dir + "/kind.csv").find("static"), std::string::npos);
  if (!FindProgram("xmllint").empty()) {
    std::string out;
    EXPECT_EQ(mrvtest::Run({"xmllint", "--noout", dir + "/list.xml"}, &out), 0) << out;
  }
}

TEST(GuiCommonTree, SavingOverAFileAsksFirst)
{
  GuiApp();
  TFixture f({{"a"}}, {"Name"});
  const std::string file = TempDir() + "/exists.txt";
  WriteFile(file, "keep me");
  int asked = 0;
  // Button 1 declines and button 0 accepts. Declining has to come first, because accepting
  // replaces the "keep me" that the declined round compares with.
  for (int answer : {1, 0}) {
    BoxSetup().OnBoxCreated = [&](TfmBox& box) {
      ++asked;
      // The click waits for an event loop instead of coming from inside the creation callback, and
      // it is dropped if the box is destroyed first.
      QTimer::singleShot(0, &box, [&box, answer] { box.ButtonClick(answer); });
    };
    const bool written = f.Tree->ExportToFileName(file);
    EXPECT_EQ(written, answer == 0);
    EXPECT_EQ(ReadFile(file) == "keep me", answer == 1);
  }
  // The callback refers to locals of this test, so it must not outlive them.
  BoxSetup().OnBoxCreated = nullptr;
  EXPECT_EQ(asked, 2);
  // A folder that does not exist: a clear error, nothing written.
  EXPECT_NE(ErrorOf([&] { f.Tree->ExportToFileName(TempDir() + "/no/such/dir/x.csv"); }), "(no error)");
}

TEST(GuiTreeFit, ColumnsGrowToTheirSamplesAndCaptions)
{
  GuiApp();
  QWidget form;
  auto* list = new TList(&form);
  for (const char* caption : {"", "A rather long caption", "Small", "Hidden"})
    list->Header().Columns().Add().Text = caption;
  auto& cols = list->Header().Columns();
  // Each column is a case of its own: 0 is narrower than its sample, 1 has only a caption, 2 is
  // wider than it needs and 3 is hidden.
  cols[0].SetWidth(20);
  cols[2].SetWidth(500);
  cols[3].Options.Exclude(coVisible);
  list->SetColumnText(0, "888.888.888.888", false);
  list->SetColumnTexts(3, {"a very very long sample text"}, false);
  EXPECT_TRUE(list->WaitingForShow());
  EXPECT_EQ(cols[0].Width(), 20); // nothing before the form shows
  form.show();
  EXPECT_FALSE(list->WaitingForShow());
  const int sample = list->GetColumnTextsWidth(0);
  EXPECT_GT(sample, 40);
  EXPECT_EQ(cols[0].Width(), sample); // samples and an empty caption: the sample width
  // A sample sets the least width too, so the column cannot be dragged narrower than its typical
  // text; column 1, fitted by its caption alone, keeps a minimum of 10.
  EXPECT_EQ(cols[0].MinWidth(), sample);
  EXPECT_GT(cols[1].Width(), 60); // a caption without samples: at least the caption
  EXPECT_EQ(cols[1].MinWidth(), 10);
  EXPECT_EQ(cols[2].Width(), 500); // wider than it needs: kept
  EXPECT_EQ(cols[3].Width(), 50);  // hidden: not fitted
  cols[3].Options.Include(coVisible);
  // Column 3 stayed at 50 while hidden; now that it is visible, this call fits it to the sample it
  // was given earlier.
  list->CheckColumnsChanged(); // the signature changed
  EXPECT_EQ(cols[3].Width(), list->GetColumnTextsWidth(3));
  // An image adds its width.
  list->ImagesWidth = 16;
  list->SetColumnText(0, "888.888.888.888", true);
  // The sample text is the same as before, so the difference is the picture alone: its 16 pixels
  // and 2 more.
  EXPECT_EQ(list->GetColumnTextsWidth(0), sample + 18);
}
