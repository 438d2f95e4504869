// The cover picture that lies beside a music file, as music folders hold it:
// cover.jpg, cover.png, folder.jpg or front.jpg, in any case, preferred in
// that order. Only the file's own folder is looked in.
//
// A music file's cover is the picture inside it when it holds one
// (audio/embedded_cover.h), and the one beside it otherwise: the picture
// inside belongs to that track, while a folder's picture stands for whatever
// lies in the folder (a compilation's tracks, a folder of singles, one
// downloaded album's folder.jpg among loose files), and most players look
// inside first.
#pragma once

#include <string>

#include "audio/embedded_cover.h"

// The cover in the folder of `file`, as an absolute path; empty when none.
std::string coverBeside(const std::string& file);

// The cover of `file`: its own picture, else the picture beside it, when
// either is JPEG or PNG; empty bytes when there is none.
CoverPicture coverOf(const std::string& file);
