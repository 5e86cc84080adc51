#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Мониторинг почты Marvex"));
    label.show();
    return app.exec();
}
