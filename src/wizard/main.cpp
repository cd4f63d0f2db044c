// Konfan: the setup wizard of the local web stack.
#include <QApplication>

#include "wizard/haupt.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Liberation Sans has Arial's metrics, so texts fit where the layout puts them.
  QFont::insertSubstitution("Arial", "Liberation Sans");
  quilmo::wizard::TForm1 Form1;
  Form1.FormCreate();
  Form1.show();
  return app.exec();
}
