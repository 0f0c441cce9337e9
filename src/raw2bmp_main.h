#pragma once

// The main window: the picture, the menu and the file dialogs, the commands behind the menu,
// and the conversion of an ORF raster into the picture.

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QString>

#include "widgets/dialogs.h"
#include "widgets/forms.h"
#include "widgets/graphics.h"

// The application title: the caption of the About box and of every error box. It spells "Orf"
// where the window's own caption spells "ORF".
inline const QString ApplicationTitle = QStringLiteral("Varnholt - Orf file converter");

class Tw_main : public TForm {
    Q_OBJECT

public:
    explicit Tw_main(QWidget* parent = nullptr);

    // The components, owned by the window (their Qt parent) or held by value.
    TImage* Image1 = new TImage(ClientArea());
    QMenuBar* MainMenu1 = menuBar();
    QMenu* File1 = MainMenu1->addMenu(QStringLiteral("&File"));
    QMenu* Help1 = MainMenu1->addMenu(QStringLiteral("&Help"));
    QAction* About1 = Help1->addAction(QStringLiteral("&About..."));
    QAction* OpenORFfile1 = File1->addAction(QStringLiteral("&Open ORF file..."));
    QAction* SaveBMPfile1 = File1->addAction(QStringLiteral("Save BMP file..."));
    QAction* N1 = File1->addSeparator();
    QAction* Exit1 = File1->addAction(QStringLiteral("E&xit"));
    TOpenDialog OpenDialog1{this};
    TSaveDialog SaveDialog1{this};

    // Paints the raw samples of an ORF file into the picture as an RGGB mosaic, reporting
    // progress in the caption. Only the part of the file that the picture shows is read, at most
    // orf::PaintedFileSize bytes, all of it before any pixel is painted; the rows of a longer
    // file are counted in the caption all the same.
    void OpenORFFile(const QString& FileName);

    // Writes the picture as a 24-bit BMP file; does nothing before the first open.
    void SaveBMPFile(const QString& FileName);

    void OpenORFfile1Click(QObject* Sender);
    void Exit1Click(QObject* Sender);
    void SaveBMPfile1Click(QObject* Sender);
    void About1Click(QObject* Sender);

private:
    // Save is offered only while there is a picture to save.
    void UpdateActions();
};

// The main window, created at start-up and owned by the application object.
extern Tw_main* w_main;
