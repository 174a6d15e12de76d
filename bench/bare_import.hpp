#pragma once

// A bare OCCT import of one STEP file, the yardstick of the OCCT benchmarks: the reader with
// colours, the transfer into an XCAF document and one parallel mesh of the whole shape with
// the deflections of the OCCT road.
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
#include <filesystem>

#include "model/options.hpp"

namespace quorlin::bench {

// True when the mesher finished.
inline bool bare_import_and_mesh(const std::filesystem::path& path,
                                 const model::LoadOptions& options) {
    STEPCAFControl_Reader reader;
    reader.SetColorMode(Standard_True);
    if (reader.ReadFile(path.c_str()) != IFSelect_RetDone) return false;
    Handle(TDocStd_Document) document = new TDocStd_Document("XmlXCAF");
    if (!reader.Transfer(document)) return false;
    TDF_LabelSequence labels;
    XCAFDoc_DocumentTool::ShapeTool(document->Main())->GetFreeShapes(labels);
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    for (const TDF_Label& label : labels) builder.Add(compound, XCAFDoc_ShapeTool::GetShape(label));
    Bnd_Box box;
    BRepBndLib::Add(compound, box, Standard_True);
    if (box.IsVoid()) return false;
    const double diagonal = std::sqrt(box.SquareExtent());
    BRepMesh_IncrementalMesh mesh(compound, options.relative_tolerance * diagonal, Standard_False,
                                  options.angular_deflection, Standard_True);
    return mesh.IsDone();
}

}  // namespace quorlin::bench
