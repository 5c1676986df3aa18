// PDF files for the tests, written by qpdf from a few lines each: the
// content stream and the images as they are stored.
#pragma once

#include <QByteArray>
#include <QString>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <string>
#include <vector>

namespace formatstest
{

struct PdfImage {
    int w = 0, h = 0;
    std::string dict; // entries beyond /Type, /Subtype, /Width and /Height
    std::string data; // the stream as stored (filters applied)
};

struct PdfPage {
    double width = 612, height = 792; // the media box, in points
    std::string content;              // draws the images as /Im0, /Im1, ...
    std::vector<PdfImage> images;
    int rotate = 0;
};

inline std::string Str(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// password: encrypts the file with it as the user password.
inline void WritePdf(const QString& path, const std::vector<PdfPage>& pages, const char* password = nullptr)
{
    QPDF q;
    q.emptyPDF();
    QPDFPageDocumentHelper doc(q);
    for (const PdfPage& p : pages) {
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        for (std::size_t i = 0; i < p.images.size(); ++i) {
            const PdfImage& im = p.images[i];
            QPDFObjectHandle stream = QPDFObjectHandle::newStream(&q, im.data);
            stream.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /Width " +
                                                       std::to_string(im.w) + " /Height " + std::to_string(im.h) + " " +
                                                       im.dict + " >>"));
            xobjects.replaceKey("/Im" + std::to_string(i), stream);
        }
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        QPDFObjectHandle page = q.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Page /MediaBox [0 0 " + std::to_string(p.width) + " " + std::to_string(p.height) + "] >>"));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, p.content));
        if (p.rotate)
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(p.rotate));
        doc.addPage(page, false);
    }
    const QByteArray name = path.toLocal8Bit(); // the writer keeps the pointer
    QPDFWriter w(q, name.constData());
    w.setCompressStreams(false);
    w.setDecodeLevel(qpdf_dl_none);
    if (password)
        w.setR6EncryptionParameters(password, "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
    w.write();
}

// The content that draws /Im0 over a box of w x h points at (x, y).
inline std::string Draw(double w, double h, double x = 0, double y = 0)
{
    return "q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " " + std::to_string(x) + " " + std::to_string(y) +
           " cm /Im0 Do Q";
}

} // namespace formatstest
