/*
 * Builds small XCAF documents in memory and writes them out as STEP files for tests. Each public
 * writer opens a Document, adds named and coloured parts through add_part and ends in
 * write_document. A failed transfer or write is raised there as a fatal gtest assertion, which
 * leaves only write_document, so the public writers still return normally to the test.
 */
#include "step_fixtures.hpp"

#include <gtest/gtest.h>
#include <BRepPrimAPI_MakeBox.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_StepModelType.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopLoc_Location.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Trsf.hxx>

namespace quorlin::test {

namespace {

// An XCAF document, closed again in the application that keeps every open document.
class Document {
public:
    Document() {
        // The default messenger belongs to the whole process and the destructor does not put its
        // printers back, so this outlasts the Document.
        Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
        XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", document_);
    }
    ~Document() { XCAFApp_Application::GetApplication()->Close(document_); }
    // A copy would share the handle and close the same document twice.
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    const Handle(TDocStd_Document) & get() const { return document_; }

private:
    Handle(TDocStd_Document) document_;
};

TDF_Label add_part(const Handle(TDocStd_Document) & document, const TopoDS_Shape& shape,
                   const char* name, const Quantity_Color& colour) {
    const auto shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
    const auto colours = XCAFDoc_DocumentTool::ColorTool(document->Main());
    // The false keeps a compound as one simple shape instead of splitting it into an assembly.
    const TDF_Label label = shapes->AddShape(shape, false);
    TDataStd_Name::Set(label, name);
    colours->SetColor(label, colour, XCAFDoc_ColorSurf);
    return label;
}

void write_document(const Handle(TDocStd_Document) & document, const std::filesystem::path& path) {
    STEPCAFControl_Writer writer;
    // Both modes have to be set before Transfer, which is where colours and names go into the STEP
    // model.
    writer.SetColorMode(true);
    writer.SetNameMode(true);
    ASSERT_TRUE(writer.Transfer(document, STEPControl_AsIs));
    ASSERT_EQ(writer.Write(path.c_str()), IFSelect_RetDone);
}

TopLoc_Location moved_by(double x, double y, double z) {
    gp_Trsf move;
    move.SetTranslation(gp_Vec(x, y, z));
    return TopLoc_Location(move);
}

}  // namespace

void write_box_step(const std::filesystem::path& path) {
    const Document document;
    add_part(document.get(), BRepPrimAPI_MakeBox(gp_Pnt(0, -5, 0), 10, 10, 2.5).Shape(), "Bracket",
             Quantity_Color(1.0, 0.0, 0.0, Quantity_TOC_RGB));
    write_document(document.get(), path);
}

void write_assembly_step(const std::filesystem::path& path) {
    const Document document;
    const auto shapes = XCAFDoc_DocumentTool::ShapeTool(document.get()->Main());
    const TDF_Label assembly = shapes->NewShape();
    TDataStd_Name::Set(assembly, "Assembly");
    // Block is stored once and placed twice, so both components refer to one label. At (1, 1, 0)
    // it spans 1 to 5 in x and y; at (12, 3, 0) it spans 12 to 16 and 3 to 7. Both stand on the
    // plate's top at z = 0 without touching.
    const TDF_Label block = add_part(document.get(), BRepPrimAPI_MakeBox(4, 4, 4).Shape(), "Block",
                                     Quantity_Color(0.0, 0.0, 1.0, Quantity_TOC_RGB));
    const TDF_Label plate =
        add_part(document.get(), BRepPrimAPI_MakeBox(gp_Pnt(0, 0, -1), 20, 10, 1).Shape(), "Plate",
                 Quantity_Color(0.0, 1.0, 0.0, Quantity_TOC_RGB));
    TDataStd_Name::Set(shapes->AddComponent(assembly, block, moved_by(1, 1, 0)), "Block-1");
    TDataStd_Name::Set(shapes->AddComponent(assembly, block, moved_by(12, 3, 0)), "Block-2");
    TDataStd_Name::Set(shapes->AddComponent(assembly, plate, TopLoc_Location()), "Plate-1");
    // Rebuilds the assembly's compound from its components, so it has to follow the last
    // AddComponent and come before the write.
    shapes->UpdateAssemblies();
    write_document(document.get(), path);
}

}  // namespace quorlin::test
