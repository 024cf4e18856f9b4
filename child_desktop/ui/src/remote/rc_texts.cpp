#include "remote/rc_texts.h"

#include "texts/table_text.h"

namespace wdn::ui {

namespace {

// Keys in table order.
constexpr std::string_view kKeys[] = {"rc.openFile", "rc.gotFile", "rc.close", "rc.filesFolder",
                                      "rc.sendFile", "rc.receiving", "rc.sending", "rc.received",
                                      "rc.sent", "rc.openFolder", "rc.cancel"};

struct Row {
    std::string_view lang;
    std::string_view texts[11];
};

// The folder in "rc.gotFile" and "rc.received" is the received-files folder as the file
// manager names it in each language.
constexpr Row kRows[] = {
    {"vi", {"Mở tệp", "Bố mẹ đã gửi {name} (Tải về › Wardlyn)", "Đóng", "Tệp từ bố mẹ", "Gửi tệp cho bố mẹ",
            "Đang nhận từ bố mẹ: {name} ({pct}%)", "Đang gửi cho bố mẹ: {name} ({pct}%)",
            "Bố mẹ đã gửi {name} vào Tải về › Wardlyn", "Đã gửi {name} cho bố mẹ", "Mở thư mục", "Hủy"}},
    {"en", {"Open file", "Your parents sent {name} (Downloads › Wardlyn)", "Close", "Files from parents",
            "Send a file to parents", "Receiving from your parents: {name} ({pct}%)",
            "Sending to your parents: {name} ({pct}%)", "Your parents sent {name} to Downloads › Wardlyn",
            "Sent {name} to your parents", "Open folder", "Cancel"}},
    {"zh", {"打开文件", "爸爸妈妈发来了 {name}（下载 › Wardlyn）", "关闭", "来自父母的文件", "发送文件给父母",
            "正在接收父母发来的：{name}（{pct}%）", "正在发送给父母：{name}（{pct}%）",
            "父母已将 {name} 发送到 下载 › Wardlyn", "已将 {name} 发送给父母", "打开文件夹", "取消"}},
    {"ja", {"ファイルを開く", "保護者が {name} を送りました（ダウンロード › Wardlyn）", "閉じる", "保護者からのファイル",
            "保護者にファイルを送る", "保護者から受信中: {name}（{pct}%）", "保護者に送信中: {name}（{pct}%）",
            "保護者が {name} をダウンロード › Wardlyn に送りました", "{name} を保護者に送りました", "フォルダを開く",
            "キャンセル"}},
    {"ko", {"파일 열기", "부모님이 {name}을(를) 보냈어요 (다운로드 › Wardlyn)", "닫기", "부모님이 보낸 파일",
            "부모님께 파일 보내기", "부모님으로부터 받는 중: {name} ({pct}%)", "부모님께 보내는 중: {name} ({pct}%)",
            "부모님이 {name}을(를) 다운로드 › Wardlyn에 보냈어요", "{name}을(를) 부모님께 보냈어요", "폴더 열기",
            "취소"}},
    {"th", {"เปิดไฟล์", "ผู้ปกครองส่ง {name} มาให้ (ดาวน์โหลด › Wardlyn)", "ปิด", "ไฟล์จากผู้ปกครอง",
            "ส่งไฟล์ให้ผู้ปกครอง", "กำลังรับจากผู้ปกครอง: {name} ({pct}%)", "กำลังส่งให้ผู้ปกครอง: {name} ({pct}%)",
            "ผู้ปกครองส่ง {name} ไปที่ ดาวน์โหลด › Wardlyn แล้ว", "ส่ง {name} ให้ผู้ปกครองแล้ว", "เปิดโฟลเดอร์",
            "ยกเลิก"}},
    {"id", {"Buka file", "Orang tuamu mengirim {name} (Unduhan › Wardlyn)", "Tutup", "File dari orang tua",
            "Kirim file ke orang tua", "Menerima dari orang tuamu: {name} ({pct}%)",
            "Mengirim ke orang tuamu: {name} ({pct}%)", "Orang tuamu mengirim {name} ke Unduhan › Wardlyn",
            "{name} terkirim ke orang tuamu", "Buka folder", "Batal"}},
    {"es", {"Abrir archivo", "Tus padres enviaron {name} (Descargas › Wardlyn)", "Cerrar", "Archivos de tus padres",
            "Enviar un archivo a tus padres", "Recibiendo de tus padres: {name} ({pct}%)",
            "Enviando a tus padres: {name} ({pct}%)", "Tus padres enviaron {name} a Descargas › Wardlyn",
            "Enviaste {name} a tus padres", "Abrir carpeta", "Cancelar"}},
    {"fr", {"Ouvrir le fichier", "Tes parents ont envoyé {name} (Téléchargements › Wardlyn)", "Fermer",
            "Fichiers des parents", "Envoyer un fichier aux parents", "Réception depuis tes parents : {name} ({pct}%)",
            "Envoi à tes parents : {name} ({pct}%)", "Tes parents ont envoyé {name} dans Téléchargements › Wardlyn",
            "{name} envoyé à tes parents", "Ouvrir le dossier", "Annuler"}},
    {"de", {"Datei öffnen", "Deine Eltern haben {name} gesendet (Downloads › Wardlyn)", "Schließen",
            "Dateien von den Eltern", "Datei an die Eltern senden", "Empfang von deinen Eltern: {name} ({pct}%)",
            "Senden an deine Eltern: {name} ({pct}%)", "Deine Eltern haben {name} nach Downloads › Wardlyn gesendet",
            "{name} an deine Eltern gesendet", "Ordner öffnen", "Abbrechen"}},
    {"pt", {"Abrir arquivo", "Seus pais enviaram {name} (Downloads › Wardlyn)", "Fechar", "Arquivos dos pais",
            "Enviar um arquivo aos pais", "Recebendo dos seus pais: {name} ({pct}%)",
            "Enviando aos seus pais: {name} ({pct}%)", "Seus pais enviaram {name} para Downloads › Wardlyn",
            "{name} enviado aos seus pais", "Abrir pasta", "Cancelar"}},
    {"ru", {"Открыть файл", "Родители прислали {name} (Загрузки › Wardlyn)", "Закрыть", "Файлы от родителей",
            "Отправить файл родителям", "Получение от родителей: {name} ({pct}%)", "Отправка родителям: {name} ({pct}%)",
            "Родители прислали {name} в Загрузки › Wardlyn", "{name} отправлен родителям", "Открыть папку", "Отмена"}},
    {"ar", {"فتح الملف", "أرسل والداك {name} (التنزيلات › Wardlyn)", "إغلاق", "ملفات من الوالدين",
            "إرسال ملف إلى الوالدين", "جارٍ الاستلام من والديك: {name} ({pct}%)", "جارٍ الإرسال إلى والديك: {name} ({pct}%)",
            "أرسل والداك {name} إلى التنزيلات › Wardlyn", "تم إرسال {name} إلى والديك", "فتح المجلد", "إلغاء"}},
};

}  // namespace

const TextTableData& remoteTexts()
{
    static const TextTableData table = [] {
        TextTableData t;
        for (const Row& row : kRows) {
            TextMap& m = t[std::string(row.lang)];
            for (size_t i = 0; i < std::size(kKeys); ++i) m.emplace(std::string(kKeys[i]), std::string(row.texts[i]));
        }
        return t;
    }();
    return table;
}

std::string remoteText(std::string_view lang, std::string_view key, const TextParams& params)
{
    return tableText(remoteTexts(), lang, key, params);
}

std::string rk(std::string_view key, const TextParams& params)
{
    return remoteText(coreLanguage(), key, params);
}

}  // namespace wdn::ui
