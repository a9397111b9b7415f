// Placeholder entry point until the application shell lands.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label("Orvik PDF Editor");
    label.show();
    return app.exec();
}
