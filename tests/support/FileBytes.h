// Whole-file reads and writes for tests that check files byte for byte.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

#include <gtest/gtest.h>

// The file's bytes; empty when it cannot be read.
inline QByteArray Slurp(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the file's content with bytes.
inline void Spit(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Bytes as printf's "%b" escapes (\0ooo), so that a shell hands them to a
// program unchanged: Qt would pass a name that is not valid UTF-8 garbled.
inline QString OctalEscaped(const QByteArray& bytes)
{
    QString out;
    for (char c : bytes)
        out += QStringLiteral("\\0%1").arg(uint(uchar(c)), 3, 8, QLatin1Char('0'));
    return out;
}

// Writes bytes to a file whose name (bytes too) Qt cannot pass on.
inline void SpitRaw(const QByteArray& path, const QByteArray& bytes)
{
    FILE* f = std::fopen(path.constData(), "wb");
    ASSERT_NE(f, nullptr) << path.toHex().toStdString();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    std::fclose(f);
}
