// The cover picture that lies beside a music file, as music folders hold it:
// cover.jpg, cover.png, folder.jpg or front.jpg, in any case, preferred in
// that order. Only the file's own folder is looked in; a picture inside the
// music file is not found here.
#pragma once

#include <string>

// The cover in the folder of `file`, as an absolute path; empty when none.
std::string coverBeside(const std::string& file);
