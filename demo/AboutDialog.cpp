/*
 * Builds the dialog from its template and centres it on opening.
 */
#include "demo/AboutDialog.h"

#include "demo/Resource.h"

CAboutDialog::CAboutDialog(CWnd* parent) : CDialog(&AboutDialogTemplate(), parent) {}

bool CAboutDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    return true;
}
