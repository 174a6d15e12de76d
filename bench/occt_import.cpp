// A bare OCCT import of one STEP file, as a whole process to set against `diag`: the reader with
// colours, the transfer into an XCAF document and one parallel mesh of the whole shape with the
// deflections of the OCCT road (QUORLIN_TOL and QUORLIN_ANGULAR apply). Exit code 0 when the
// mesher finished, 1 otherwise.
#include <BRepBndLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDocStd_Document.hxx>
#include <TopoDS_Compound.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include <cmath>
#include <cstdio>

#include "loader/options.hpp"
#include "occt/layer.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file.step>\n", argv[0]);
        return 2;
    }
    const quorlin::model::LoadOptions options = quorlin::loader::options_from_environment();
    quorlin::occt::prepare_occt();
    STEPCAFControl_Reader reader;
    reader.SetColorMode(Standard_True);
    if (reader.ReadFile(argv[1]) != IFSelect_RetDone) return 1;
    Handle(TDocStd_Document) document = new TDocStd_Document("XmlXCAF");
    if (!reader.Transfer(document)) return 1;
    TDF_LabelSequence labels;
    XCAFDoc_DocumentTool::ShapeTool(document->Main())->GetFreeShapes(labels);
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    for (const TDF_Label& label : labels) builder.Add(compound, XCAFDoc_ShapeTool::GetShape(label));
    Bnd_Box box;
    BRepBndLib::Add(compound, box, Standard_True);
    if (box.IsVoid()) return 1;
    const double diagonal = std::sqrt(box.SquareExtent());
    BRepMesh_IncrementalMesh mesh(compound, options.relative_tolerance * diagonal, Standard_False,
                                  options.angular_deflection, Standard_True);
    return mesh.IsDone() ? 0 : 1;
}
