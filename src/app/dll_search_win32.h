// Where the installer lets Windows look for the DLLs it loads.
#pragma once

namespace onesetup {

// Narrows the search for every DLL loaded from here on, by name, to the
// system folder. The installer's own folder is a Downloads folder or a
// temporary one, where anyone who can write could leave a DLL of a name
// the shell, COM or the theme code asks for later; elevated, the installer
// would run its code as the administrator. Called before anything else.
void searchDllsInSystemFolderOnly();

} // namespace onesetup
