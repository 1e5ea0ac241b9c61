/*
 * Supplies pictures loaded into a list, and the thumbnail bytes a run should give.
 */
#include "GenerateTestSupport.h"

#include "Thumbnail.h"

#include <QDir>

namespace uitest {

void LoadedPictures::Add(const QString& folder, const QString& name, const std::string& caption)
{
    auto picture = std::make_unique<qv::TJPEGPic>();
    picture->LoadFromFile(QDir(folder).filePath(name).toStdString());
    picture->Caption = caption;
    // The entry takes a raw pointer before the move; moving the unique_ptr leaves the picture at
    // the same address, so it holds while Pictures owns it.
    Entries.push_back({name.toStdString(), picture.get()});
    Pictures.push_back(std::move(picture));
}

Bytes ExpectedThumbnail(const QString& picturePath, int quality)
{
    qv::TJPEGImage picture;
    picture.LoadFromFile(picturePath.toStdString());
    qv::TBitmap source;
    qv::TBitmap thumb;
    qv::TJPEGImage thumbPicture;
    qv::MakeThumbnail(picture, source, thumb, thumbPicture);
    qv::EncodeThumbnail(thumbPicture, quality);
    return thumbPicture.EncodedBytes();
}

}  // namespace uitest
