/* Calls one public core function through the installed package. */
#include <orvella/VCore.h>

#include <stdio.h>

int main(void) {
    const VChar* message = VErrorGetDefaultMessage(V_E_OUT_OF_MEMORY);
    /* "Out of memory in one of Vantor modules" */
    if (message == NULL || message[0] != u'O' || message[1] != u'u') {
        fprintf(stderr, "unexpected default message\n");
        return 1;
    }
    printf("orvella package found and linked\n");
    return 0;
}
