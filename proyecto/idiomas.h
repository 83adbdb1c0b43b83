// The screens of the ride application, each in Spanish (suffix 1) and in
// English (suffix 2); the caller picks one by the language in force.
#ifndef IDIOMAS_H
#define IDIOMAS_H

/* Main menu */
void menuPidioma1(void);
void menuPidioma2(void);

/* Fixed texts of the ride screen */
void menuEmulador1(void);
void menuEmulador2(void);

/* Settings menu */
void menuCidioma1(void);
void menuCidioma2(void);

/* Date and time entry */
void menuHoraidioma1(void);
void menuHoraidioma2(void);

/* Wheel size */
void menuDiametroidioma1(void);
void menuDiametroidioma2(void);

/* Rider's weight */
void menuPesoidioma1(void);
void menuPesoidioma2(void);

/* Language */
void menuCambiarIdioma1(void);
void menuCambiarIdioma2(void);

/* Confirmation of a setting */
void mensaje(void);  // Spanish
void message(void);  // English

#endif /* IDIOMAS_H */
