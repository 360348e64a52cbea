<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>PictureViewer</name>
    <message>
        <source>%1 (%2 of %3, %4 × %5 pixels, %6 %)</source>
        <translation>%1（第 %2 張，共 %3 張，%4 × %5 像素，%6 %）</translation>
    </message>
    <message>
        <source>%1 (%2 × %3 pixels, %4 %)</source>
        <translation>%1（%2 × %3 像素，%4 %）</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>Merge preview of %1</source>
        <translation>%1 的合併預覽</translation>
    </message>
    <message>
        <source>Drag here to move the window</source>
        <translation>在此拖曳以移動視窗</translation>
    </message>
    <message>
        <source>The folder whose photographs are listed below</source>
        <translation>下方列出其相片的資料夾</translation>
    </message>
    <message>
        <source>Load the .jpg photographs of this folder</source>
        <translation>載入此資料夾中的 .jpg 相片</translation>
    </message>
    <message>
        <source>The photographs of the folder; pick one to show it</source>
        <translation>所列為該資料夾的相片；點選一張即可顯示</translation>
    </message>
    <message>
        <source>Split the selected photograph into ten layer files in the folder&apos;s bmp subfolder</source>
        <translation>將選取的相片分解為十個圖層檔，寫入資料夾的 bmp 子資料夾</translation>
    </message>
    <message>
        <source>Rebuild the picture from its ten layer files in e:\korvanta\bmp\bmp</source>
        <translation>從 e:\korvanta\bmp\bmp 中的十個圖層檔重建圖片</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>關閉</translation>
    </message>
    <message>
        <source>The selected photograph; double-click to see it at full size</source>
        <translation>選取的相片；按兩下可檢視原始大小</translation>
    </message>
    <message>
        <source>The picture rebuilt from its layers; double-click to see it at full size</source>
        <translation>由圖層重建的圖片；按兩下可檢視原始大小</translation>
    </message>
    <message>
        <source>Photographs in the folder</source>
        <translation>資料夾中的相片</translation>
    </message>
    <message>
        <source>Photograph preview</source>
        <translation>相片預覽</translation>
    </message>
    <message>
        <source>The folder to load, as a Windows path such as e:\korvanta\bmp; a folder dropped on the window is written here and loaded</source>
        <translation>要載入的資料夾，以 Windows 路徑表示，例如 e:\korvanta\bmp；拖放到視窗上的資料夾會寫入此處並載入</translation>
    </message>
    <message>
        <source>%1 is %2</source>
        <translation>%1 對應到 %2</translation>
    </message>
    <message>
        <source>%1 would be %2, which does not exist</source>
        <translation>%1 應對應到 %2，但該資料夾不存在</translation>
    </message>
    <message>
        <source>empty</source>
        <translation>空白</translation>
    </message>
    <message>
        <source>%1 × %2 pixels</source>
        <translation>%1 × %2 像素</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1，%2</translation>
    </message>
    <message>
        <source>%1 rebuilt from its layers</source>
        <translation>由圖層重建的 %1</translation>
    </message>
    <message>
        <source>Photograph folder (%1)</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>Load photographs (%1)</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>Split into layers (%1)</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>Merge preview (%1)</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>Rebuilt picture preview</source>
        <translation>重建圖片預覽</translation>
    </message>
    <message>
        <source>Step back one entry in the list and show that photograph</source>
        <translation>在清單中退回一項並顯示該相片</translation>
    </message>
    <message>
        <source>Previous photograph (%1)</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>Step on one entry in the list and show that photograph</source>
        <translation>在清單中前進一項並顯示該相片</translation>
    </message>
    <message>
        <source>Next photograph (%1)</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>Ends the program; the button&apos;s caption reads %1</source>
        <translation>結束程式；按鈕上的文字為 %1</translation>
    </message>
</context>
<context>
    <name>TImage</name>
    <message>
        <source>Open the picture at full size</source>
        <translation>以原始大小開啟圖片</translation>
    </message>
</context>
<context>
    <name>app::BatchSplitDialog</name>
    <message>
        <source>Split this photograph</source>
        <translation>分解此圖檔</translation>
    </message>
    <message>
        <source>Split all %1 photographs</source>
        <translation>分解全部 %1 個圖檔</translation>
    </message>
    <message>
        <source>Splitting photographs</source>
        <translation>正在分解圖檔</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Cancelling…</source>
        <translation>正在取消…</translation>
    </message>
    <message>
        <source>%1 of %2 photographs split</source>
        <translation>已分解 %1 / %2 個圖檔</translation>
    </message>
    <message>
        <source>Time left: %1</source>
        <translation>剩餘時間：%1</translation>
    </message>
    <message>
        <source>Time left: working it out</source>
        <translation>剩餘時間：計算中</translation>
    </message>
    <message>
        <source>Cancelled: %1 of %2 photographs were split.</source>
        <translation>已取消：%2 個圖檔中已分解 %1 個。</translation>
    </message>
    <message>
        <source>%1 of %2 photographs were split.</source>
        <translation>%2 個圖檔中已分解 %1 個。</translation>
    </message>
    <message>
        <source>These could not be split:</source>
        <translation>下列圖檔無法分解：</translation>
    </message>
</context>
</TS>
