/*
 * Holds the shell's menu texts as a constant table and switches between its rows. The shared state
 * is a single guarded index: `app_language_set` turns a code into an index, stores it under the
 * lock, then has the application menu and the menu bar item's menu rebuilt. Building the
 * application menu comes back here through `words`, which reads the index again and returns the
 * matching row. A switch therefore has to store the index before building any menu and must not
 * hold the lock while it builds.
 */
#include "language/language.hpp"

#include "lib/app_menu.hpp"
#include "menu_bar/menu_bar.hpp"

#include <algorithm>
#include <array>

namespace whiskly::language {

namespace {

// Marks a label left to the menu facility. The initialisers are positional, so English needs one
// for each of entries 7 to 14 to stay aligned with `Words`.
constexpr std::optional<std::string_view> absent = std::nullopt;

// One row per language, in index order: entries 0 to 6, then 7 to 14.
constexpr std::array<Language, 18> table = {{
    {"en",
     {"Close to Menu Bar", "Quit Whiskly", "Edit", "Window", "Close Window", "Open Whiskly", "Quit Whiskly",
      absent, absent, absent, absent, absent, absent, absent, absent}},
    {"tr",
     {"Menü Çubuğuna Al", "Whiskly'den Çık", "Düzen", "Pencere", "Pencereyi Kapat", "Whiskly'i aç", "Whiskly'den çık",
      "Whiskly Hakkında", "Geri Al", "Yinele", "Kes", "Kopyala", "Yapıştır", "Tümünü Seç", "Simge Durumuna Küçült"}},
    {"de",
     {"In der Menüleiste ablegen", "Whiskly beenden", "Bearbeiten", "Fenster", "Fenster schließen", "Whiskly öffnen", "Whiskly beenden",
      "Über Whiskly", "Widerrufen", "Wiederholen", "Ausschneiden", "Kopieren", "Einsetzen", "Alles auswählen", "Im Dock ablegen"}},
    {"ja",
     {"メニューバーにしまう", "Whisklyを終了", "編集", "ウインドウ", "ウインドウを閉じる", "Whisklyを開く", "Whisklyを終了",
      "Whisklyについて", "取り消す", "やり直す", "カット", "コピー", "ペースト", "すべてを選択", "しまう"}},
    {"ko",
     {"메뉴 막대로 닫기", "Whiskly 종료", "편집", "윈도우", "윈도우 닫기", "Whiskly 열기", "Whiskly 종료",
      "Whiskly에 관하여", "실행 취소", "실행 복귀", "오려두기", "복사하기", "붙여넣기", "전체 선택", "최소화"}},
    {"zh-Hant",
     {"關閉至選單列", "結束 Whiskly", "編輯", "視窗", "關閉視窗", "打開 Whiskly", "結束 Whiskly",
      "關於 Whiskly", "還原", "重做", "剪下", "拷貝", "貼上", "全選", "縮到最小"}},
    {"fr",
     {"Placer dans la barre des menus", "Quitter Whiskly", "Édition", "Fenêtre", "Fermer la fenêtre", "Ouvrir Whiskly", "Quitter Whiskly",
      "À propos de Whiskly", "Annuler", "Rétablir", "Couper", "Copier", "Coller", "Tout sélectionner", "Placer dans le Dock"}},
    {"es",
     {"Ocultar en la barra de menús", "Salir de Whiskly", "Edición", "Ventana", "Cerrar ventana", "Abrir Whiskly", "Salir de Whiskly",
      "Acerca de Whiskly", "Deshacer", "Rehacer", "Cortar", "Copiar", "Pegar", "Seleccionar todo", "Minimizar"}},
    {"pt-BR",
     {"Fechar e Manter na Barra de Menus", "Encerrar Whiskly", "Editar", "Janela", "Fechar Janela", "Abrir o Whiskly", "Encerrar o Whiskly",
      "Sobre o Whiskly", "Desfazer", "Refazer", "Recortar", "Copiar", "Colar", "Selecionar Tudo", "Minimizar"}},
    {"it",
     {"Nascondi nella barra dei menu", "Esci da Whiskly", "Modifica", "Finestra", "Chiudi finestra", "Apri Whiskly", "Esci da Whiskly",
      "Informazioni su Whiskly", "Annulla", "Ripeti", "Taglia", "Copia", "Incolla", "Seleziona tutto", "Contrai"}},
    {"pl",
     {"Przenieś na pasek menu", "Zakończ Whiskly", "Edycja", "Okno", "Zamknij okno", "Otwórz Whiskly", "Zakończ Whiskly",
      "Whiskly – informacje", "Cofnij", "Powtórz", "Wytnij", "Kopiuj", "Wklej", "Zaznacz wszystko", "Minimalizuj"}},
    {"nl",
     {"Sluit naar menubalk", "Stop Whiskly", "Wijzig", "Venster", "Sluit venster", "Open Whiskly", "Stop Whiskly",
      "Over Whiskly", "Herstel", "Opnieuw", "Knip", "Kopieer", "Plak", "Selecteer alles", "Minimaliseer"}},
    {"sv",
     {"Göm i menyraden", "Avsluta Whiskly", "Redigera", "Fönster", "Stäng fönster", "Öppna Whiskly", "Avsluta Whiskly",
      "Om Whiskly", "Ångra", "Gör om", "Klipp ut", "Kopiera", "Klistra in", "Markera allt", "Minimera"}},
    {"nb",
     {"Lukk til menylinjen", "Avslutt Whiskly", "Rediger", "Vindu", "Lukk vindu", "Åpne Whiskly", "Avslutt Whiskly",
      "Om Whiskly", "Angre", "Gjør om", "Klipp ut", "Kopier", "Lim inn", "Marker alt", "Minimer"}},
    {"da",
     {"Læg i menulinjen", "Slut Whiskly", "Rediger", "Vindue", "Luk vindue", "Åbn Whiskly", "Slut Whiskly",
      "Om Whiskly", "Fortryd", "Gentag", "Klip", "Kopiér", "Sæt ind", "Vælg alt", "Minimer"}},
    {"fi",
     {"Sulje valikkoriville", "Lopeta Whiskly", "Muokkaa", "Ikkuna", "Sulje ikkuna", "Avaa Whiskly", "Lopeta Whiskly",
      "Tietoja Whisklysta", "Kumoa", "Tee uudelleen", "Leikkaa", "Kopioi", "Sijoita", "Valitse kaikki", "Pienennä"}},
    {"vi",
     {"Thu vào thanh menu", "Thoát Whiskly", "Sửa", "Cửa sổ", "Đóng cửa sổ", "Mở Whiskly", "Thoát Whiskly",
      "Giới thiệu về Whiskly", "Hoàn tác", "Làm lại", "Cắt", "Sao chép", "Dán", "Chọn tất cả", "Thu nhỏ"}},
    {"th",
     {"ปิดไปที่แถบเมนู", "ออกจาก Whiskly", "แก้ไข", "หน้าต่าง", "ปิดหน้าต่าง", "เปิด Whiskly", "ออกจาก Whiskly",
      "เกี่ยวกับ Whiskly", "เลิกทำ", "ทำซ้ำ", "ตัด", "คัดลอก", "วาง", "เลือกทั้งหมด", "ย่อ"}},
}};

} // namespace

// The span views the constant table, so it stays valid for the life of the process.
std::span<const Language> languages() { return table; }

// A linear search whose iterator distance is the index: "de" is found in the third row and gives
// 2. "EN" matches no row, so the search ends at `table.end()` and gives 0, the same answer as
// "en"; callers cannot tell the two apart.
std::size_t language_index(std::string_view code) {
    auto found = std::ranges::find(table, code, &Language::code);
    return found == table.end() ? english : std::size_t(found - table.begin());
}

// The reference points into the constant table, so it outlives the lock and a later switch does
// not change texts already obtained.
const Words& words(const platform::App& app) {
    if (!app.has_state<AppLanguage>())
        return table[english].words;
    // A poisoned index may be half-written, and menus must still be built:
    // they fall back to English.
    auto index = app.state<AppLanguage>().index.read_or(english);
    // An index of 18 or more would read past the table, so it falls back to English too.
    return table[index < table.size() ? index : english].words;
}

// Works in two steps: the index changes under the lock, then both menus are rebuilt from it
// without the lock.
platform::Status app_language_set(platform::App& app, std::string_view code) {
    auto index = language_index(code);
    {
        // Released before the menus are built: they read the index again.
        auto current = app.state<AppLanguage>().index.lock();
        // Unlike `words`, the setter reports a poisoned lock instead of falling back, and leaves
        // both index and menus as they were.
        if (!current)
            return std::unexpected(current.error());
        // The comparison is between indexes, not codes: an unknown code while English is current
        // yields 0 against 0 and returns success with no rebuild.
        if (**current == index)
            return {};
        **current = index;
    }

    // Built only now because `app_menu` takes its labels from the index stored above.
    auto menu = app_menu(app);
    if (!menu)
        return std::unexpected(menu.error());
    // A failure here returns before the menu bar item's menu is rebuilt.
    if (auto installed = app.set_menu(std::move(*menu)); !installed)
        return installed;
    return menu_bar::rebuild_menu(app);
}

} // namespace whiskly::language
